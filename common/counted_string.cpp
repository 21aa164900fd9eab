// CountedString handling and little-endian field access.
#include "common/counted_string.h"

#include <algorithm>

// Text longer than the smaller of capacity and kMaxCountedLength loses its end; shorter text is
// copied whole.
std::string CutTo(std::string_view text, std::size_t capacity) {
  return std::string(text.substr(0, std::min(capacity, kMaxCountedLength)));
}

std::string ReadCountedString(const std::uint8_t* record, std::size_t offset, std::size_t field_size) {
  std::string text;
  AssignCountedString(text, record, offset, field_size);
  return text;
}

// The field is a length byte followed by the characters, and field_size counts both. Reusing the
// caller's string lets repeated reads keep its storage.
void AssignCountedString(std::string& text, const std::uint8_t* record, std::size_t offset, std::size_t field_size) {
  if (field_size == 0) {
    text.clear();
    return;
  }
  const std::size_t room = std::min(field_size - 1, kMaxCountedLength);
  // The stored length is capped to the field, so a length byte of 200 in a 13-byte field yields 12
  // characters, not bytes of the next field.
  const std::size_t length = std::min<std::size_t>(record[offset], room);
  text.assign(reinterpret_cast<const char*>(record + offset + 1), length);
}

// Overlong text is cut to fit. Bytes after the text keep their former contents, and a field_size
// of 0 writes nothing.
void WriteCountedString(std::uint8_t* record, std::size_t offset, std::size_t field_size, std::string_view text) {
  if (field_size == 0) return;
  const std::size_t length = std::min({text.size(), field_size - 1, kMaxCountedLength});
  record[offset] = static_cast<std::uint8_t>(length);
  std::copy_n(reinterpret_cast<const std::uint8_t*>(text.data()), length, record + offset + 1);
}

std::uint8_t ReadU8(const std::uint8_t* record, std::size_t offset) { return record[offset]; }

std::uint16_t ReadU16LE(const std::uint8_t* record, std::size_t offset) {
  return static_cast<std::uint16_t>(record[offset] | (record[offset + 1] << 8));
}

std::int16_t ReadI16LE(const std::uint8_t* record, std::size_t offset) {
  // Reinterprets the same 16 bits as signed: FF FF reads as -1.
  return static_cast<std::int16_t>(ReadU16LE(record, offset));
}

std::uint32_t ReadU32LE(const std::uint8_t* record, std::size_t offset) {
  // Each byte is widened before shifting, since a byte of 0x80 or more shifted by 24 would not fit
  // a signed int.
  return static_cast<std::uint32_t>(record[offset]) | (static_cast<std::uint32_t>(record[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(record[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(record[offset + 3]) << 24);
}

void WriteU16LE(std::uint8_t* record, std::size_t offset, std::uint16_t value) {
  record[offset] = static_cast<std::uint8_t>(value & 0xFF);
  record[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void WriteU32LE(std::uint8_t* record, std::size_t offset, std::uint32_t value) {
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

void WriteI32LE(std::uint8_t* record, std::size_t offset, std::int32_t value) {
  WriteU32LE(record, offset, static_cast<std::uint32_t>(value));
}
