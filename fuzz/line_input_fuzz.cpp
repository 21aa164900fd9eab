// The caller's typing: the line editor (file names, member names), the masked read (passwords) and
// the choice bar, on whatever keys and sequences a caller's terminal sends.
//
// Input: a set-up byte (bits 0..1, modulo 3: the line editor, the masked read or the choice bar;
// bit 2: the host's resident interface installed, the caller's terminal written too; bit 3: ANSI,
// else plain; bit 4: the caller uses colour; bit 5: insert mode), the field's length (line editor and
// masked read) or the number of words offered (choice bar), the column the field starts in, a
// length byte and the default text (line editor) or the words (choice bar), and then the keys.
// Checked with fuzz/terminal_oracle.h on every terminal (no typed byte acts on it; ANSI: it shows
// the door's screen); the line typed is at most the field's length (or the default's); a
// password never reaches a screen (only blanks and the dots that stand for it); a choice is one of
// the words offered; and each read ends (the keys run out as a caller who has gone).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/input.h"
#include "fuzz/terminal_oracle.h"
#include "platform/crt.h"
#include "platform/testing.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "line input: %s: %s\n", what, detail.c_str());
  std::abort();
}

void ScreenHoldsOnlyDots(platform::Cell (*cell)(int, int), const char* which) {
  for (int y = 1; y <= platform::kScreenRows; ++y) {
    for (int x = 1; x <= platform::kScreenColumns; ++x) {
      const std::uint8_t glyph = cell(x, y).glyph;
      if (glyph != ' ' && glyph != '.' && glyph != 0) Fail("a password character on the screen", which);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t setup = data[0];
  const int which = (setup & 3) % 3;
  const std::uint8_t length = data[1];
  const int column = 1 + data[2] % 80;
  const std::size_t text_length = std::min<std::size_t>(data[3], size - 4);
  const std::string text(reinterpret_cast<const char*>(data) + 4, text_length);
  const std::string keys(reinterpret_cast<const char*>(data) + 4 + text_length, size - 4 - text_length);

  const bool host = (setup & 4) != 0;
  fuzzing::WatchedTerminal local, caller;
  fuzzing::SetUpWatchedConsole(host, (setup & 8) != 0, platform::Charset::kUtf8, local, caller);
  Console() = ConsoleSettings{};
  Console().colour_mode = (setup & 16) != 0;
  Console().insert_mode = (setup & 32) != 0;
  // As the door's own hook: the caller has gone once every key sent has been read.
  Console().hook_enabled = true;
  Console().online_hook = [] { return !platform::FeedEmpty(); };
  platform::GotoXY(column, 12);
  platform::FeedKeys(keys);

  if (which == 0) {
    std::string result;
    LineEditor(length, result, text, 15, 1);
    if (result.size() > std::max<std::size_t>(length, text.size())) Fail("a line longer than its field", result);
  } else if (which == 1) {
    const std::string password = MaskedRead(length);
    if (password.size() > length) Fail("a password longer than its field", password);
    ScreenHoldsOnlyDots(platform::ScreenCell, "the local screen");
    if (host) ScreenHoldsOnlyDots(platform::CallerScreenCell, "the caller's screen");
  } else {
    const std::uint8_t offered = length % 12;
    std::uint8_t choice = 0;
    ChoiceBar(offered, text, 15, 1, 7, choice);
    if (choice > offered) Fail("a choice past the words offered", std::to_string(choice));
  }

  fuzzing::CheckTaken(local, platform::TakeTerminalOutput(), true, platform::ScreenCell, platform::CursorX(),
                      platform::CursorY());
  if (host) fuzzing::CheckTaken(caller, platform::TakeCallerOutput(), true, platform::CallerScreenCell);
  return 0;
}
