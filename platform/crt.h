// The console as the Pascal CRT unit gave it: the door's only way to write text and read keys.
//
// Text is bytes of the PC character set (code page 437). Write treats 7 (bell), 8 (back one
// column, no erase, not past the window's left edge), 10 (down one row, scrolling the window at its
// bottom) and 13 (window's first column) as controls and every other byte as a glyph; it wraps at
// the window's right edge and scrolls at its bottom. GotoXY, WhereX and WhereY are relative to the
// window (1-based). Until UseBiosOutput(true), output writes the screen model directly; afterwards
// every operation goes through the current interrupt 10h vector, so the host's hook sees it. Keys
// are read through the current interrupt 16h vector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"     // MirrorToStandardError
#include "platform/io_wait.h"  // SetOnlineCheck
#include "platform/palette.h"  // the colours TextColor and TextBackground take

namespace platform {

void Write(std::string_view text);
void WriteLn(std::string_view text = {});
void WriteChar(char c);
// Each write (and each clear) reaches the terminals at once. A screen's worth written in one go (a
// page of a text, the steps from an answer to the next question) can be held and sent together, one
// write to the connection instead of one a line: HoldOutput(true) holds what follows,
// HoldOutput(false) ends it. Holds nest: what is held goes out when the last of them ends. A wait
// for a key sends what is held first (a look at the keys under NoKeyWait waits for nothing and sends
// nothing), and so does the start of a program (exec.h). Text that asks the caller to wait for silent
// work must not stay held through that work.
void HoldOutput(bool hold);
// Sends what is held now, the holds going on (text that asks the caller to wait, before the work).
void SendHeldOutput();
// HoldOutput(true) for as long as it lives.
struct HeldOutput {
  HeldOutput() { HoldOutput(true); }
  ~HeldOutput() { HoldOutput(false); }
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;
};

void GotoXY(int x, int y);
int WhereX();
int WhereY();
void ClrScr();
void ClrEol();
void TextColor(int colour);       // foreground 0..15 (16 and above add blinking)
void TextBackground(int colour);  // background 0..7
int TextAttr();
void Window(int x1, int y1, int x2, int y2);

// DirectVideo := !on. The door switches to BIOS output once, after drawing its status line.
void UseBiosOutput(bool on);

// Is a key waiting? May wait before it answers no: until input, a hang-up or the next minute of the
// clock (the moments the online hook's answer can change), so an idle door sleeps. When the caller
// is gone (no key can come any more) it answers yes at once: the Enter that ReadKey then gives.
bool KeyPressed();
// Waits for a key and returns it; an extended key gives 0 and then its scan code on the next call.
// When the caller is gone (no key can come any more) it returns 13 (Enter) without waiting, so that
// nothing waits for ever for a caller who has left.
char ReadKey();
// Reads and drops every key that is waiting (keys typed while a program ran are no answers), without
// waiting for more. Stops once the caller is gone, when the keyboard would report a key waiting for
// ever, and after a bounded number of keys, so that it always ends.
void DiscardWaitingKeys();


// Reads one line from the keyboard, echoing what is typed, ending at Enter (Pascal ReadLn).
std::string ReadLine();

// Tests: the CRT unit as at program start (whole screen window, attribute 7, direct video).
void ResetCrtForTest();

}  // namespace platform
