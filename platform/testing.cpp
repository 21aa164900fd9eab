// The console's test fixture (platform/testing.h): built into a library of its own, linked by the
// tests and the probes, never into the door.
#include "platform/testing.h"

#include <string>

#include "platform/console_io.h"
#include "platform/crt.h"
#include "platform/host_replacement.h"
#include "platform/runtime.h"
#include "platform/vectors.h"

namespace platform {

namespace {
// Puts one display back to a blank model and a newly begun terminal. TerminalBegin has to come
// after capture is set and before the two clears, so that its reset and clear sequences are thrown
// away and a test reads only what the code under test sends.
void ResetDisplayForTest(Display& display, bool active) {
  ClearScreenModel(display.screen);
  display.term = Terminal{};
  display.term.capture = active;
  display.mirror = Terminal{};
  display.mirroring = false;
  if (active) TerminalBegin(display.term);
  display.term.pending.clear();
  display.term.captured.clear();
}
}  // namespace

void ResetConsoleForTest() {
  ResetMachineForTest();
  ResetCrtForTest();
  ResetDisplayForTest(LocalDisplay(), true);
  ResetDisplayForTest(CallerDisplay(), false);
  LocalKeyboard() = KeySource{};
  LocalKeyboard().kind = KeySource::Kind::kFeed;
  CallerKeyboard() = KeySource{};
  ResetHostReplacement();
  ResetConnectionState();
  SetOnlineCheck(nullptr);
  ClearPendingIoError();
}

// Starts from the full reset, then moves the fed keyboard from the local side to the caller's,
// because FeedKeys picks the caller's whenever that one is a feed.
void InstallHostForTest(bool caller_ansi) {
  ResetConsoleForTest();
  LocalKeyboard() = KeySource{};
  CallerKeyboard().kind = KeySource::Kind::kFeed;
  CallerKeyboard().is_connection = true;
  ResetDisplayForTest(CallerDisplay(), true);
  CallerDisplay().term.mode = caller_ansi ? TerminalMode::kAnsi : TerminalMode::kPlain;
  CallerDisplay().term.caller_connection = true;
  // ResetDisplayForTest has already begun this terminal, but in the default ANSI mode. It is begun
  // again now that the mode is chosen, and those bytes are dropped too.
  TerminalBegin(CallerDisplay().term);
  CallerDisplay().term.pending.clear();
  CallerDisplay().term.captured.clear();
  InstallHostReplacement();
}

void SetLocalTerminalForTest(bool ansi, Charset charset) {
  Terminal& term = LocalDisplay().term;
  term.mode = ansi ? TerminalMode::kAnsi : TerminalMode::kPlain;
  term.charset = charset;
  TerminalBegin(term);
  term.pending.clear();
  term.captured.clear();
  // The model keeps its text and cursor here, so the terminal's cursor is taken from the model;
  // both count from 0.
  term.cursor_x = LocalDisplay().screen.cursor_x;
  term.cursor_y = LocalDisplay().screen.cursor_y;
}

void FeedKeys(std::string_view bytes) {
  KeySource& keyboard =
      CallerKeyboard().kind == KeySource::Kind::kFeed ? CallerKeyboard() : LocalKeyboard();
  keyboard.feed.append(bytes);
  keyboard.ended = false;
}

// Keys already decoded but not yet read count as unread, so the raw bytes and the decoder's queue
// must both be empty in each keyboard that is a feed.
bool FeedEmpty() {
  for (KeySource* keyboard : {&LocalKeyboard(), &CallerKeyboard()}) {
    if (keyboard->kind != KeySource::Kind::kFeed) continue;
    if (!keyboard->feed.empty() || !keyboard->decoder.keys.empty()) return false;
  }
  return true;
}

void SetConnectionLostForTest(bool lost) {
  ResetConnectionLost();
  if (lost) MarkConnectionLost();
}

// Row 1 is cells[0]; a row outside the screen gives an empty string. The bytes are CP437, not
// UTF-8.
std::string ScreenRow(int y) {
  std::string row;
  if (y < 1 || y > kScreenRows) return row;
  for (const Cell& cell : LocalDisplay().screen.cells[y - 1]) row += static_cast<char>(cell.glyph);
  return row;
}

Cell ScreenCell(int x, int y) {
  if (x < 1 || x > kScreenColumns || y < 1 || y > kScreenRows) return Cell{};
  return LocalDisplay().screen.cells[y - 1][x - 1];
}

Cell CallerScreenCell(int x, int y) {
  if (x < 1 || x > kScreenColumns || y < 1 || y > kScreenRows) return Cell{};
  return CallerDisplay().screen.cells[y - 1][x - 1];
}

std::string CallerScreenRow(int y) {
  std::string row;
  if (y < 1 || y > kScreenRows) return row;
  for (const Cell& cell : CallerDisplay().screen.cells[y - 1]) row += static_cast<char>(cell.glyph);
  return row;
}

int CursorX() { return LocalDisplay().screen.cursor_x + 1; }
int CursorY() { return LocalDisplay().screen.cursor_y + 1; }

std::string TakeTerminalOutput() {
  Terminal& term = LocalDisplay().term;
  TerminalFlush(term, LocalDisplay().screen);
  std::string out = std::move(term.captured);
  // A moved-from string may still hold text, and without this the next call could return old bytes
  // again.
  term.captured.clear();
  return out;
}

std::string TakeCallerOutput() {
  Terminal& term = CallerDisplay().term;
  TerminalFlush(term, CallerDisplay().screen);
  std::string out = std::move(term.captured);
  term.captured.clear();
  return out;
}

}  // namespace platform
