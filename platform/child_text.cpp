// What a child program prints, as the PC screen shows it.
#include "platform/child_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/terminal.h"
#include "platform/vectors.h"

namespace platform {
namespace {

constexpr char kUnknown = '?';
constexpr std::uint8_t kTab = 9;
constexpr int kTabStop = 8;

// The characters CP437 shows for its bytes, by character: every byte from 128 up, and the glyphs
// of the control bytes that the teletype does not act on (so a smiling face stays a face, but the
// bullet of byte 7 would ring the bell and becomes '?').
struct ReverseTable {
  std::array<std::pair<std::uint32_t, std::uint8_t>, 256> entries{};
  std::size_t size = 0;
  ReverseTable() {
    for (int b = 1; b < 256; ++b) {
      if (b == 7 || b == 8 || b == kTab || b == 10 || b == 13) continue;
      if (b >= 32 && b < 127) continue;  // ASCII stands for itself
      entries[size++] = {UnicodeOfCp437(static_cast<std::uint8_t>(b)), static_cast<std::uint8_t>(b)};
    }
    std::sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(size));
  }
};

const ReverseTable& Reverse() {
  static const ReverseTable table;
  return table;
}

void Emit(ChildTextDecoder& decoder, std::string& out) {
  const std::uint32_t code = decoder.code;
  const bool overlong = (decoder.length == 2 && code < 0x80) || (decoder.length == 3 && code < 0x800) ||
                        (decoder.length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  const std::uint8_t cp437 = overlong || surrogate || code > 0x10FFFF ? 0 : Cp437Of(code);
  out += cp437 != 0 ? static_cast<char>(cp437) : kUnknown;
}

}  // namespace

std::uint8_t Cp437Of(std::uint32_t code) {
  if (code < 0x80) return static_cast<std::uint8_t>(code == 0 ? ' ' : code);
  const ReverseTable& table = Reverse();
  const auto* begin = table.entries.data();
  const auto* end = begin + table.size;
  const auto* found = std::lower_bound(begin, end, std::pair<std::uint32_t, std::uint8_t>{code, 0});
  return found != end && found->first == code ? found->second : 0;
}

void DecodeChildText(ChildTextDecoder& decoder, std::string_view in, std::string& out) {
  for (const char ch : in) {
    const auto byte = static_cast<std::uint8_t>(ch);
    if (!decoder.utf8) {
      out += byte < 0x80 ? ch : kUnknown;
      continue;
    }
    if (decoder.left > 0) {
      if ((byte & 0xC0) == 0x80) {
        decoder.code = (decoder.code << 6) | (byte & 0x3F);
        if (--decoder.left == 0) Emit(decoder, out);
        continue;
      }
      // A sequence cut short: one '?' for it, and this byte starts afresh.
      out += kUnknown;
      decoder.left = 0;
    }
    if (byte < 0x80) {
      out += ch;
    } else if ((byte & 0xE0) == 0xC0) {
      decoder = ChildTextDecoder{true, static_cast<std::uint32_t>(byte & 0x1F), 1, 2};
    } else if ((byte & 0xF0) == 0xE0) {
      decoder = ChildTextDecoder{true, static_cast<std::uint32_t>(byte & 0x0F), 2, 3};
    } else if ((byte & 0xF8) == 0xF0) {
      decoder = ChildTextDecoder{true, static_cast<std::uint32_t>(byte & 0x07), 3, 4};
    } else {
      out += kUnknown;  // a stray continuation byte, or one no UTF-8 uses
    }
  }
}

void FinishChildText(ChildTextDecoder& decoder, std::string& out) {
  if (decoder.left > 0) out += kUnknown;
  decoder.left = 0;
}

void TeletypeWrite(std::string_view cp437) {
  for (const char ch : cp437) {
    const auto byte = static_cast<std::uint8_t>(ch);
    int count = 1;
    std::uint8_t glyph = byte;
    if (byte == kTab) {
      Registers where;
      where.ax = 0x0300;
      Intr(0x10, where);
      const int column = where.dx & 0xFF;
      count = kTabStop - column % kTabStop;
      glyph = ' ';
    }
    for (int i = 0; i < count; ++i) {
      Registers regs;
      regs.ax = static_cast<std::uint16_t>(0x0E00 | glyph);
      Intr(0x10, regs);
    }
  }
}

}  // namespace platform
