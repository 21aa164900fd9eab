// The key decoder on whatever a terminal (or a caller's program) sends, with pauses between bytes.
//
// Input: the bytes the terminal sends; 0xFF 0xFF is the byte 0xFF, 0xFF n (n below 0xFF) a pause
// of 2n ms. After every byte and pause the decoder is given its timeout, as the door's read loop
// does. Checked: every CR, and every LF not right after a CR, is an Enter at once (a broken
// sequence never holds one back); one byte gives at most two keys (Escape and itself); every key is
// a character, Enter, Backspace, Escape or one of the extended keys the decoder knows; an
// unfinished sequence stays short; and after the timeout nothing is left pending.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "platform/keys.h"

namespace {

constexpr std::uint16_t kBackspaceKey = 0x0E08;
constexpr std::uint16_t kEscapeKey = 0x011B;
constexpr std::size_t kLongestPending = 17;  // the decoder swallows anything longer

bool KnownKey(std::uint16_t key) {
  if (key == platform::kEnterKey || key == kBackspaceKey || key == kEscapeKey) return true;
  const std::uint8_t scan = static_cast<std::uint8_t>(key >> 8);
  const std::uint8_t ch = static_cast<std::uint8_t>(key & 0xFF);
  if (scan == 0) return ch != 0 && ch != 8 && ch != 10 && ch != 13 && ch != 27 && ch != 127;
  if (ch != 0) return false;
  switch (scan) {
    case platform::kScanHome: case platform::kScanUp: case platform::kScanPgUp:
    case platform::kScanLeft: case platform::kScanRight: case platform::kScanEnd:
    case platform::kScanDown: case platform::kScanPgDn: case platform::kScanInsert:
    case platform::kScanDelete:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void Fail(const char* what, std::uint16_t key = 0) {
  std::fprintf(stderr, "key decoder: %s (key %04X)\n", what, key);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::KeyDecoder decoder;
  std::int64_t now = 1000;
  int previous = -1;  // the byte fed before, across pauses
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t byte = data[i];
    if (byte == 0xFF && i + 1 < size && data[i + 1] != 0xFF) {
      now += 2 * data[++i];
      platform::DecodeTimeout(decoder, now);
      continue;
    }
    if (byte == 0xFF && i + 1 < size) ++i;
    const std::size_t before = decoder.keys.size();
    platform::DecodeByte(decoder, byte, now);
    const std::size_t made = decoder.keys.size() - before;
    if (made > 2) Fail("one byte gave more than two keys");
    const bool enter_due = byte == '\r' || (byte == '\n' && previous != '\r');
    if (enter_due && (made == 0 || decoder.keys.back() != platform::kEnterKey))
      Fail("a line end did not give Enter at once");
    if (decoder.sequence.size() > kLongestPending) Fail("an unfinished sequence grew without bound");
    platform::DecodeTimeout(decoder, now);
    previous = byte;
  }
  platform::DecodeTimeout(decoder, now + platform::kEscapeTimeoutMs);
  if (decoder.state != platform::KeyDecoder::State::kNormal || platform::DecodeDeadline(decoder) != -1)
    Fail("something stayed pending after the timeout");
  for (std::uint16_t key : decoder.keys)
    if (!KnownKey(key)) Fail("a key of no known form", key);
  return 0;
}
