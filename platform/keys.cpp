// Decoding what a terminal sends into PC keys, and reading them from a file descriptor.
#include "platform/keys.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/console_io.h"
#include "platform/exec.h"

namespace platform {
namespace {

// Longer than any key sequence a terminal sends; anything longer is swallowed to its end.
constexpr std::size_t kMaxSequenceLength = 16;

constexpr std::uint16_t kBackspaceKey = 0x0E08;
constexpr std::uint16_t kEscapeKey = 0x011B;

void EmitChar(KeyDecoder& decoder, std::uint8_t c) { decoder.keys.push_back(c); }
void EmitScan(KeyDecoder& decoder, std::uint8_t scan) {
  decoder.keys.push_back(static_cast<std::uint16_t>(scan << 8));
}

void ToNormal(KeyDecoder& decoder) {
  decoder.state = KeyDecoder::State::kNormal;
  decoder.sequence.clear();
}

void Normal(KeyDecoder& decoder, std::uint8_t byte, std::int64_t now_ms) {
  if (decoder.after_cr) {
    decoder.after_cr = false;
    if (byte == '\n' || byte == 0) return;  // the second half of the Enter
  }
  switch (byte) {
    case 0:
      return;  // a NUL on its own carries no key
    case '\r':
      decoder.keys.push_back(kEnterKey);
      decoder.after_cr = true;
      return;
    case '\n':
      decoder.keys.push_back(kEnterKey);
      return;
    case 8:
    case 127:
      decoder.keys.push_back(kBackspaceKey);
      return;
    case 27:
      decoder.state = KeyDecoder::State::kEscape;
      decoder.sequence.clear();
      decoder.started_ms = now_ms;
      return;
    default:
      EmitChar(decoder, byte);
  }
}

int FirstParameter(const std::string& parameters) {
  int value = 0;
  bool any = false;
  for (char c : parameters) {
    if (c < '0' || c > '9') break;
    any = true;
    value = value * 10 + (c - '0');
    if (value > 1000) return -1;
  }
  return any ? value : -1;
}

// Letters that end both the CSI and the SS3 forms of the cursor keys.
bool CursorLetter(KeyDecoder& decoder, std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A': EmitScan(decoder, kScanUp); return true;
    case 'B': EmitScan(decoder, kScanDown); return true;
    case 'C': EmitScan(decoder, kScanRight); return true;
    case 'D': EmitScan(decoder, kScanLeft); return true;
    case 'H': EmitScan(decoder, kScanHome); return true;
    case 'F': EmitScan(decoder, kScanEnd); return true;
    default: return false;
  }
}

void FinishCsi(KeyDecoder& decoder, std::uint8_t final_byte) {
  const std::string parameters = decoder.sequence.substr(1);  // after the '['
  ToNormal(decoder);
  if (!parameters.empty() && (parameters[0] < '0' || parameters[0] > ';')) return;  // private
  if (final_byte == '~') {
    switch (FirstParameter(parameters)) {
      case 1: case 7: EmitScan(decoder, kScanHome); return;
      case 2: EmitScan(decoder, kScanInsert); return;
      case 3: EmitScan(decoder, kScanDelete); return;
      case 4: case 8: EmitScan(decoder, kScanEnd); return;
      case 5: EmitScan(decoder, kScanPgUp); return;
      case 6: EmitScan(decoder, kScanPgDn); return;
      default: return;  // function keys and the like: swallowed
    }
  }
  CursorLetter(decoder, final_byte);
}

void FinishSs3(KeyDecoder& decoder, std::uint8_t final_byte) {
  ToNormal(decoder);
  if (final_byte == 'M') {  // the keypad's Enter in application mode
    decoder.keys.push_back(kEnterKey);
    return;
  }
  CursorLetter(decoder, final_byte);
}

bool IsFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool IsParameterOrIntermediate(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }

}  // namespace

void DecodeByte(KeyDecoder& decoder, std::uint8_t byte, std::int64_t now_ms) {
  using State = KeyDecoder::State;
  switch (decoder.state) {
    case State::kNormal:
      Normal(decoder, byte, now_ms);
      return;
    case State::kEscape:
      if (byte == '[' || byte == 'O') {
        decoder.state = byte == '[' ? State::kCsi : State::kSs3;
        decoder.sequence.assign(1, static_cast<char>(byte));
        decoder.started_ms = now_ms;
        return;
      }
      // ESC and anything else: the Escape key, then that byte as a key of its own.
      ToNormal(decoder);
      decoder.keys.push_back(kEscapeKey);
      Normal(decoder, byte, now_ms);
      return;
    case State::kCsi:
    case State::kSs3:
      if (decoder.state == State::kCsi && decoder.sequence == "[" && byte == '[') {
        decoder.sequence += '[';  // the Linux console's function keys: ESC [ [ letter
        decoder.state = State::kSwallow;
        decoder.started_ms = now_ms;
        return;
      }
      if (IsFinal(byte)) {
        if (decoder.state == State::kCsi) {
          FinishCsi(decoder, byte);
        } else {
          FinishSs3(decoder, byte);
        }
        return;
      }
      if (IsParameterOrIntermediate(byte)) {
        decoder.sequence += static_cast<char>(byte);
        decoder.started_ms = now_ms;
        if (decoder.sequence.size() > kMaxSequenceLength) decoder.state = State::kSwallow;
        return;
      }
      ToNormal(decoder);
      Normal(decoder, byte, now_ms);
      return;
    case State::kSwallow:
      if (IsFinal(byte)) {
        ToNormal(decoder);
        return;
      }
      if (IsParameterOrIntermediate(byte)) {
        decoder.started_ms = now_ms;
        return;
      }
      ToNormal(decoder);
      Normal(decoder, byte, now_ms);
      return;
  }
}

void DecodeTimeout(KeyDecoder& decoder, std::int64_t now_ms) {
  if (decoder.state == KeyDecoder::State::kNormal) return;
  if (now_ms - decoder.started_ms < kEscapeTimeoutMs) return;
  const bool lone_escape = decoder.state == KeyDecoder::State::kEscape;
  ToNormal(decoder);
  if (lone_escape) decoder.keys.push_back(kEscapeKey);
}

std::int64_t DecodeDeadline(const KeyDecoder& decoder) {
  if (decoder.state == KeyDecoder::State::kNormal) return -1;
  return decoder.started_ms + kEscapeTimeoutMs;
}

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool KeySourceEnded(const KeySource& source) {
  if (!source.decoder.keys.empty()) return false;
  if (source.ended) return true;
  if (source.is_connection && ConnectionLostFlag()) return true;
  return source.kind == KeySource::Kind::kFeed && source.feed.empty() &&
         source.decoder.state == KeyDecoder::State::kNormal;
}

namespace {

void EndSource(KeySource& source) {
  source.ended = true;
  // What was typed before the end still counts; a lone ESC at the very end is the Escape key.
  DecodeTimeout(source.decoder, std::numeric_limits<std::int64_t>::max() / 2);
  if (source.is_connection) MarkConnectionLost();
}

// Reads what the descriptor has, waiting until `until_ms` (monotonic) for it. The same wait serves
// the local screen when it waits to be drawn whole again, and ends at once on a hang-up.
void ReadSome(KeySource& source, std::int64_t until_ms) {
  pollfd fds[2] = {{source.fd, POLLIN, 0}, {-1, POLLOUT, 0}};
  int count = 1;
  if (const int local = LocalScreenWaitingFd(); local >= 0) {
    fds[1].fd = local;
    count = 2;
  }
  const bool ready = WaitForIo(fds, count, until_ms);
  CatchUpLocalScreen();
  if (!ready) return;
  const pollfd& entry = fds[0];
  if (entry.revents & POLLIN) {
    unsigned char buffer[256];
    const ssize_t got = read(source.fd, buffer, sizeof buffer);
    if (got > 0) {
      const std::int64_t now = MonotonicMs();
      for (ssize_t i = 0; i < got; ++i) DecodeByte(source.decoder, buffer[i], now);
      return;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    EndSource(source);  // end of input, or EIO after a hang-up
    return;
  }
  if (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) EndSource(source);
}

}  // namespace

namespace {

bool CheckKey(KeySource& source, int wait_ms, std::uint16_t& key, bool no_wait) {
  if (!source.decoder.keys.empty()) {
    key = source.decoder.keys.front();
    return true;
  }
  switch (source.kind) {
    case KeySource::Kind::kNone:
      return false;
    case KeySource::Kind::kFeed: {
      for (char c : source.feed) DecodeByte(source.decoder, static_cast<std::uint8_t>(c), 0);
      source.feed.clear();
      // Everything fed has arrived: a lone ESC at the end is not waiting for more.
      DecodeTimeout(source.decoder, kEscapeTimeoutMs);
      break;
    }
    case KeySource::Kind::kFd: {
      if (KeySourceEnded(source)) break;
      if (!no_wait) {
        // Everything drawn goes out before a wait; a look at what has come needs nothing sent.
        FlushAllDisplays();
        // A wait is the quiet moment for what the door keeps off the caller's path.
        if (wait_ms == kWaitForChange || wait_ms > 0) TidyChildPtys();
      }
      const std::int64_t start = MonotonicMs();
      // Waiting for a change: until a key comes, a hang-up, or the next minute of the clock, when
      // the caller's time may be up. A key that arrives after that minute has begun waits for the
      // next call, so that the online hook is asked first, as it would have been.
      const bool until_change = wait_ms == kWaitForChange && !no_wait;
      const bool lost_before = ConnectionLostFlag();
      std::int64_t deadline = start;
      if (until_change) {
        deadline = start + MsToNextMinute();
      } else if (!no_wait && wait_ms > 0) {
        deadline = start + wait_ms;
      }
      for (;;) {
        const std::int64_t now = MonotonicMs();
        std::int64_t until = deadline;
        const std::int64_t escape_deadline = DecodeDeadline(source.decoder);
        if (escape_deadline >= 0 && escape_deadline < until) until = escape_deadline;
        if (const std::int64_t retry = LocalScreenRetryMs(); retry >= 0 && now + retry < until) {
          until = now + retry;
        }
        ReadSome(source, until);
        DecodeTimeout(source.decoder, MonotonicMs());
        if (!source.decoder.keys.empty() || KeySourceEnded(source)) break;
        if (MonotonicMs() >= deadline) return false;
      }
      // The same for a hang-up that came during this wait together with a key: the hook first.
      if (until_change && !KeySourceEnded(source) &&
          (MonotonicMs() >= deadline || (!lost_before && ConnectionLostFlag()))) {
        return false;
      }
      break;
    }
  }
  if (!source.decoder.keys.empty()) {
    key = source.decoder.keys.front();
    return true;
  }
  if (KeySourceEnded(source)) {
    key = kEnterKey;
    return true;
  }
  return false;
}

}  // namespace

bool KeySourceCheck(KeySource& source, int wait_ms, std::uint16_t& key) {
  return CheckKey(source, wait_ms, key, KeyWaitForbidden());
}

std::uint16_t KeySourceRead(KeySource& source) {
  for (;;) {
    std::uint16_t key = 0;
    if (CheckKey(source, kWaitForChange, key, false)) {
      if (!source.decoder.keys.empty()) source.decoder.keys.pop_front();
      return key;
    }
    // No keyboard behind the source: nothing will ever come, so nothing waits.
    if (source.kind != KeySource::Kind::kFd) return kEnterKey;
  }
}

}  // namespace platform
