// What a child program prints, as the PC screen shows it.
//
// A child of the program runner (an un-archiver, the packer) writes text in the locale's encoding.
// It reaches the PC screen as DOS wrote a program's output: through the video BIOS teletype
// service, so that printable characters stand at the cursor, CR, LF (scrolling at the bottom),
// BS and BEL act, TAB moves to the next column of eight, and every other byte, an escape above
// all, is shown as its glyph. Nothing a child prints can drive the caller's terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// UTF-8 (when the locale is UTF-8) becomes the CP437 byte of the same character, '?' where CP437
// has none and for every byte of a malformed sequence; otherwise bytes below 128 stay and the
// others become '?'. Controls stay as they are (the teletype decides what they do).
struct ChildTextDecoder {
  bool utf8 = true;
  std::uint32_t code = 0;  // the sequence under way
  int left = 0;            // its continuation bytes still to come
  int length = 0;          // its whole length
};

void DecodeChildText(ChildTextDecoder& decoder, std::string_view in, std::string& out);
// The end of the child's output: a sequence cut short is one '?'.
void FinishChildText(ChildTextDecoder& decoder, std::string& out);
// The CP437 byte the PC shows for a Unicode character, or 0 when it has none.
std::uint8_t Cp437Of(std::uint32_t code);

// Writes CP437 bytes as the video BIOS teletype does, through the current interrupt 10h vector
// (so a host's hook draws them on the caller's screen too); TAB moves to the next column of eight.
void TeletypeWrite(std::string_view cp437);

}  // namespace platform
