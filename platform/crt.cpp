// The Pascal CRT unit: a window on the screen, the text attribute, and text written with the CRT's
// rules (bell, backspace, line feed, carriage return as controls; wrap at the window's right edge,
// scroll at its bottom), through the video BIOS services.
//
// Before UseBiosOutput(true) every operation goes straight to the emulated BIOS of the local screen
// (direct video: no interrupt vector is passed, so no host hook sees it); afterwards every
// operation is an interrupt 10h through the current vector. Keys always come through the current
// interrupt 16h vector. A run of characters on a row is one write-string service (AH=13h), the
// controls and a character alone are the services they always were.
#include "platform/crt.h"

#include <algorithm>

#include "platform/caller_address.h"
#include "platform/console_io.h"
#include "platform/runtime.h"

namespace platform {
namespace {

struct CrtState {
  Rect window;
  std::uint8_t text_attr = kNormalAttr;
  bool bios_output = false;
  std::uint8_t pending_scan = 0;
  bool scan_pending = false;
  int hold_depth = 0;  // HoldOutput(true) calls not yet ended: writes wait for the last end
};

CrtState& Crt() {
  static CrtState state;
  return state;
}

bool OutputHeld() { return Crt().hold_depth > 0; }

void CallVideo(Registers& regs) {
  if (Crt().bios_output) {
    Intr(kVideoVector, regs);
  } else {
    VideoService(LocalDisplay(), regs);
  }
}

struct Position {
  int x = 0, y = 0;  // absolute, 0-based
};

Position ReadCursor() {
  Registers regs;
  regs.ax = 0x0300;
  CallVideo(regs);
  return Position{regs.dx & 0xFF, regs.dx >> 8};
}

void SetCursor(Position at) {
  Registers regs;
  regs.ax = 0x0200;
  regs.dx = static_cast<std::uint16_t>((at.y << 8) | at.x);
  CallVideo(regs);
}

void ScrollRect(Rect rect, int lines) {
  Registers regs;
  regs.ax = static_cast<std::uint16_t>(0x0600 | lines);
  regs.bx = static_cast<std::uint16_t>(Crt().text_attr << 8);
  regs.cx = static_cast<std::uint16_t>((rect.top << 8) | rect.left);
  regs.dx = static_cast<std::uint16_t>((rect.bottom << 8) | rect.right);
  CallVideo(regs);
}

void PutGlyph(std::uint8_t glyph) {
  Registers regs;
  regs.ax = static_cast<std::uint16_t>(0x0900 | glyph);
  regs.bx = Crt().text_attr;
  regs.cx = 1;
  CallVideo(regs);
}

void Bell() {
  Registers regs;
  regs.ax = 0x0E07;
  CallVideo(regs);
}

void LineFeed(Position& at) {
  const Rect& window = Crt().window;
  if (at.y >= window.bottom) {
    ScrollRect(window, 1);
    at.y = window.bottom;
  } else {
    ++at.y;
  }
}

bool IsCrtControl(std::uint8_t c) { return c == 7 || c == 8 || c == 10 || c == 13; }

// A run of glyphs on one row, from the cursor on: one write-string service (the cursor left after
// it), so that a line costs one interrupt rather than two for each character.
void PutGlyphRun(std::string_view run, Position at) {
  static_assert(kScreenColumns <= kProgramBufferSize);
  const FarPtr buffer = ProgramBuffer();
  std::uint8_t* bytes = FarBytes(buffer, static_cast<std::uint32_t>(run.size()));
  for (std::size_t i = 0; i < run.size(); ++i) bytes[i] = static_cast<std::uint8_t>(run[i]);
  Registers regs;
  regs.ax = 0x1301;
  regs.bx = Crt().text_attr;
  regs.cx = static_cast<std::uint16_t>(run.size());
  regs.dx = static_cast<std::uint16_t>((at.y << 8) | at.x);
  regs.es = buffer.segment;
  regs.bp = buffer.offset;
  CallVideo(regs);
}

void WriteBytes(std::string_view text) {
  const Rect& window = Crt().window;
  // A run ends before the screen's last column, where the BIOS would wrap on its own; the CRT
  // wraps at the window's edge itself.
  const int run_end = std::min(window.right, kScreenColumns - 2);
  Position at = ReadCursor();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    switch (c) {
      case 7:
        Bell();
        break;
      case 8:
        if (at.x > window.left) {
          --at.x;
          SetCursor(at);
        }
        break;
      case 10:
        LineFeed(at);
        SetCursor(at);
        break;
      case 13:
        at.x = window.left;
        SetCursor(at);
        break;
      default: {
        std::size_t run = 0;
        if (at.x <= run_end) {
          const std::size_t room = static_cast<std::size_t>(run_end - at.x + 1);
          while (run < room && i + run < text.size() && !IsCrtControl(static_cast<std::uint8_t>(text[i + run]))) {
            ++run;
          }
        }
        if (run >= 2) {
          PutGlyphRun(text.substr(i, run), at);
          i += run - 1;
          at.x += static_cast<int>(run);
          if (at.x <= window.right) break;  // the service left the cursor there
          at.x = window.left;
          LineFeed(at);
          SetCursor(at);
          break;
        }
        PutGlyph(c);
        if (++at.x > window.right) {
          at.x = window.left;
          LineFeed(at);
        }
        SetCursor(at);
      }
    }
  }
}

std::uint16_t CallKeyboard(std::uint8_t service, bool& zero_flag) {
  Registers regs;
  regs.ax = static_cast<std::uint16_t>(service << 8);
  regs.flags = kZeroFlag;
  Intr(kKeyboardVector, regs);
  zero_flag = (regs.flags & kZeroFlag) != 0;
  return regs.ax;
}

}  // namespace

// Each write reaches the terminals at once, so that a caller sees progress while the door works.
__attribute__((noinline)) void Write(std::string_view text) {
  RaisePendingIoErrorAt(ORVANE_CALLER_ADDRESS());
  WriteBytes(text);
  if (!OutputHeld()) FlushAllDisplays();
}

__attribute__((noinline)) void WriteLn(std::string_view text) {
  RaisePendingIoErrorAt(ORVANE_CALLER_ADDRESS());
  WriteBytes(text);
  WriteBytes("\r\n");
  if (!OutputHeld()) FlushAllDisplays();
}

void HoldOutput(bool hold) {
  int& depth = Crt().hold_depth;
  if (hold) {
    ++depth;
    return;
  }
  if (depth > 0) --depth;
  if (depth == 0) FlushAllDisplays();
}

void SendHeldOutput() { FlushAllDisplays(); }

__attribute__((noinline)) void WriteChar(char c) {
  RaisePendingIoErrorAt(ORVANE_CALLER_ADDRESS());
  WriteBytes(std::string_view(&c, 1));
  if (!OutputHeld()) FlushAllDisplays();
}

void GotoXY(int x, int y) {
  const Rect& window = Crt().window;
  if (x < 1 || y < 1 || x > window.right - window.left + 1 || y > window.bottom - window.top + 1) {
    return;  // outside the window: the CRT leaves the cursor where it is
  }
  SetCursor(Position{window.left + x - 1, window.top + y - 1});
}

int WhereX() { return ReadCursor().x - Crt().window.left + 1; }
int WhereY() { return ReadCursor().y - Crt().window.top + 1; }

void ClrScr() {
  ScrollRect(Crt().window, 0);
  SetCursor(Position{Crt().window.left, Crt().window.top});
  if (!OutputHeld()) FlushAllDisplays();
}

void ClrEol() {
  const Position at = ReadCursor();
  if (at.x > Crt().window.right) return;
  ScrollRect(Rect{at.x, at.y, Crt().window.right, at.y}, 0);
  if (!OutputHeld()) FlushAllDisplays();
}

void TextColor(int colour) {
  CrtState& crt = Crt();
  // Any value above 15 blinks, whatever its bits.
  const int blink = static_cast<unsigned>(colour) > 15 ? 0x80 : 0;
  crt.text_attr = static_cast<std::uint8_t>((crt.text_attr & 0x70) | (colour & 0x0F) | blink);
}

void TextBackground(int colour) {
  CrtState& crt = Crt();
  crt.text_attr = static_cast<std::uint8_t>((crt.text_attr & 0x8F) | ((colour & 0x07) << 4));
}

int TextAttr() { return Crt().text_attr; }

void Window(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > kScreenColumns || y2 > kScreenRows) return;
  Crt().window = Rect{x1 - 1, y1 - 1, x2 - 1, y2 - 1};
  GotoXY(1, 1);
}

void UseBiosOutput(bool on) { Crt().bios_output = on; }

bool KeyPressed() {
  if (Crt().scan_pending) return true;
  // What is held goes out before a wait; a look at what has come waits for nothing.
  if (OutputHeld() && !KeyWaitForbidden()) FlushAllDisplays();
  bool zero_flag = true;
  CallKeyboard(0x01, zero_flag);
  return !zero_flag;
}

char ReadKey() {
  CrtState& crt = Crt();
  if (crt.scan_pending) {
    crt.scan_pending = false;
    return static_cast<char>(crt.pending_scan);
  }
  if (OutputHeld()) FlushAllDisplays();
  bool zero_flag = true;
  const std::uint16_t key = CallKeyboard(0x00, zero_flag);
  const auto character = static_cast<std::uint8_t>(key & 0xFF);
  if (character == 0) {
    crt.pending_scan = static_cast<std::uint8_t>(key >> 8);
    crt.scan_pending = true;
  }
  return static_cast<char>(character);
}

void DiscardWaitingKeys() {
  constexpr int kMostKeysDiscarded = 4096;
  const NoKeyWait only_what_has_come;  // no wait for keys that are not there
  for (int i = 0; i < kMostKeysDiscarded && !ConnectionLostFlag() && KeyPressed(); ++i) ReadKey();
}

std::string ReadLine() {
  std::string line;
  for (;;) {
    const auto c = static_cast<std::uint8_t>(ReadKey());
    if (c == 13) break;
    if (c == 0) {
      ReadKey();  // the scan code of an extended key
    } else if (c == 8) {
      if (!line.empty()) {
        line.pop_back();
        WriteBytes("\b \b");
      }
    } else if (c >= 32 && line.size() < 255) {
      line += static_cast<char>(c);
      WriteBytes(std::string_view(reinterpret_cast<const char*>(&c), 1));
    }
  }
  WriteBytes("\r\n");
  return line;
}

void ResetCrtForTest() { Crt() = CrtState{}; }

}  // namespace platform
