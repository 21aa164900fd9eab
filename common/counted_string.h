// Counted strings: every text of the door, in memory and in the host's records: one length byte
// and up to 255 characters (or a smaller declared capacity), 8-bit characters of code page 437.
//
// In memory a text is a std::string, cut to its capacity where it is assigned (CutTo), as a Pascal
// string[N] was. In a record it is a length byte followed by the characters; reading one clamps a
// length byte larger than the field to the field. Little-endian field access lives here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t kMaxCountedLength = 255;

// Cuts a text to a capacity (a Pascal assignment to string[capacity]).
std::string CutTo(std::string_view text, std::size_t capacity);

// Reads the counted string stored at `offset` of a record whose field there is `field_size` bytes
// (the length byte included); a length byte larger than field_size - 1 is clamped to it.
std::string ReadCountedString(const std::uint8_t* record, std::size_t offset, std::size_t field_size);
// The same into `text`, which keeps its memory (a record read again and again costs no allocation).
void AssignCountedString(std::string& text, const std::uint8_t* record, std::size_t offset, std::size_t field_size);
// Writes a counted string into a field of `field_size` bytes; a longer text is cut to the field.
// Bytes of the field after the text are left as they were.
void WriteCountedString(std::uint8_t* record, std::size_t offset, std::size_t field_size, std::string_view text);

// Little-endian field access: every record field is decoded through these, never by a cast.
std::uint8_t ReadU8(const std::uint8_t* record, std::size_t offset);
std::uint16_t ReadU16LE(const std::uint8_t* record, std::size_t offset);
std::int16_t ReadI16LE(const std::uint8_t* record, std::size_t offset);
std::uint32_t ReadU32LE(const std::uint8_t* record, std::size_t offset);
inline std::int32_t ReadI32LE(const std::uint8_t* record, std::size_t offset) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(record[offset]) |
                                   (static_cast<std::uint32_t>(record[offset + 1]) << 8) |
                                   (static_cast<std::uint32_t>(record[offset + 2]) << 16) |
                                   (static_cast<std::uint32_t>(record[offset + 3]) << 24));
}
void WriteU16LE(std::uint8_t* record, std::size_t offset, std::uint16_t value);
void WriteU32LE(std::uint8_t* record, std::size_t offset, std::uint32_t value);
void WriteI32LE(std::uint8_t* record, std::size_t offset, std::int32_t value);
