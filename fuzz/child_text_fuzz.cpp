// What a child program of the runner prints (an un-archiver saying a member's name), decoded to
// CP437 and written through the video BIOS teletype onto the PC screen and the terminals.
//
// Input: a set-up byte (bit 0: the locale is UTF-8; bit 1: the host's resident interface installed,
// the caller's terminal written too; bit 2: ANSI, else plain; bit 3: cp437, else utf8), then the
// child's output; a 0xFE byte ends one read and starts the next (a character may be split between
// reads, as a pty gives it). Checked: every printable ASCII byte but '?', and every control the
// teletype acts on (BEL, BS, TAB, LF, CR), comes through in order, and none is invented (at most one
// byte out per byte in); and, with fuzz/terminal_oracle.h,
// no byte acts on a terminal and (ANSI) each terminal shows the door's screen at the end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/terminal_oracle.h"
#include "platform/child_text.h"
#include "platform/testing.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "child text: %s\n", what);
  std::abort();
}

// The bytes that stand for themselves: printable ASCII but '?', and the controls the teletype acts
// on. (Other bytes below 32 are the PC's glyphs, which a character such as a smiling face gives.)
std::string Kept(const std::string& text) {
  std::string kept;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 32 && b < 127 && c != '?') || b == 7 || b == 8 || b == 9 || b == 10 || b == 13) kept += c;
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t setup = data[0];
  platform::ChildTextDecoder decoder;
  decoder.utf8 = (setup & 1) != 0;
  const bool host = (setup & 2) != 0;
  fuzzing::WatchedTerminal local, caller;
  fuzzing::SetUpWatchedConsole(host, (setup & 4) != 0,
                               (setup & 8) != 0 ? platform::Charset::kCp437 : platform::Charset::kUtf8,
                               local, caller);

  std::string input, decoded, read;
  for (std::size_t i = 1; i <= size; ++i) {
    if (i == size || data[i] == 0xFE) {
      std::string piece;
      platform::DecodeChildText(decoder, read, piece);
      platform::TeletypeWrite(piece);
      input += read;
      decoded += piece;
      read.clear();
      continue;
    }
    read += static_cast<char>(data[i]);
  }
  std::string tail;
  platform::FinishChildText(decoder, tail);
  platform::TeletypeWrite(tail);
  decoded += tail;

  if (decoded.size() > input.size()) Fail("more bytes out than in");
  if (Kept(decoded) != Kept(input)) Fail("a character or a control lost, changed or invented");
  fuzzing::CheckTaken(local, platform::TakeTerminalOutput(), true, platform::ScreenCell, platform::CursorX(),
                      platform::CursorY());
  if (host) fuzzing::CheckTaken(caller, platform::TakeCallerOutput(), true, platform::CallerScreenCell);
  return 0;
}
