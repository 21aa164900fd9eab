// Decoding what a terminal sends into PC keys, and the sources keys come from.
//
// A key is a BIOS key word: scan code in the high byte, character in the low byte; an extended key
// has character 0. Printable bytes (and 8-bit bytes) are keys as they are; CR, CR LF, CR NUL and
// a lone LF are one Enter (13); BS and DEL are Backspace (8); a NUL on its own is dropped. The
// VT/xterm sequences of the cursor and editing keys become extended keys; a lone ESC (nothing
// following within kEscapeTimeoutMs) is 27; unknown or over-long sequences are swallowed. A
// control byte or a non-ASCII byte inside a sequence ends it (the sequence is dropped) and is then
// taken as a key of its own, so a broken sequence can never hold back an Enter.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace platform {

inline constexpr std::int64_t kEscapeTimeoutMs = 50;
inline constexpr std::uint16_t kEnterKey = 0x1C0D;

inline constexpr std::uint8_t kScanHome = 71, kScanUp = 72, kScanPgUp = 73, kScanLeft = 75,
                              kScanRight = 77, kScanEnd = 79, kScanDown = 80, kScanPgDn = 81,
                              kScanInsert = 82, kScanDelete = 83;

struct KeyDecoder {
  enum class State { kNormal, kEscape, kCsi, kSs3, kSwallow };
  State state = State::kNormal;
  std::string sequence;           // the bytes of the sequence after ESC
  std::int64_t started_ms = 0;    // when the unfinished sequence (or the CR) began
  bool after_cr = false;          // a LF or NUL right after a CR belongs to that Enter
  std::deque<std::uint16_t> keys;
};

void DecodeByte(KeyDecoder& decoder, std::uint8_t byte, std::int64_t now_ms);
// Ends what has waited long enough: a lone ESC becomes 27, a half sequence is dropped.
void DecodeTimeout(KeyDecoder& decoder, std::int64_t now_ms);
// When DecodeTimeout next has something to do, or -1.
std::int64_t DecodeDeadline(const KeyDecoder& decoder);

std::int64_t MonotonicMs();

// Where a keyboard's keys come from.
struct KeySource {
  enum class Kind { kNone, kFd, kFeed };
  Kind kind = Kind::kNone;
  int fd = -1;
  bool is_connection = false;  // the caller's connection: ends with it
  bool ended = false;          // no key can come any more
  std::string feed;            // kFeed: bytes not decoded yet
  KeyDecoder decoder;
};

// Is a key waiting? Waits up to `wait_ms` for one (kWaitForChange of console_io.h: until a key, a
// hang-up or the next minute of the clock; no wait at all while a NoKeyWait lives). A source that has ended always has the Enter
// key waiting, so that nothing waits for a key that can never come; a source with no keyboard
// behind it never has one.
bool KeySourceCheck(KeySource& source, int wait_ms, std::uint16_t& key);
// Takes the next key, waiting for it; Enter at once when the source has ended.
std::uint16_t KeySourceRead(KeySource& source);
bool KeySourceEnded(const KeySource& source);

}  // namespace platform
