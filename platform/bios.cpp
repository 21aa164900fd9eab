// The emulated PC BIOS: video services (interrupt 10h) on a display and keyboard services
// (interrupt 16h) from a keyboard. Every service changes the screen model and then tells the
// display's terminal what happened, so the terminal shows the same.
#include <algorithm>
#include <vector>

#include "platform/console_io.h"

namespace platform {
namespace {

constexpr FarPtr kVideoBiosEntry{0xF000, 0xF065};
constexpr FarPtr kKeyboardBiosEntry{0xF000, 0xE82E};

std::uint8_t High(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }
std::uint8_t Low(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }
void SetHigh(std::uint16_t& word, std::uint8_t value) {
  word = static_cast<std::uint16_t>((word & 0x00FF) | (value << 8));
}
void SetLow(std::uint16_t& word, std::uint8_t value) {
  word = static_cast<std::uint16_t>((word & 0xFF00) | value);
}

template <typename Event>
void Tell(Display& display, Event event) {
  event(display.term);
  if (display.mirroring) event(display.mirror);
}

void Settle(Display& display) {
  TerminalSync(display.term, display.screen);
  ClearDirty(display.screen);
}

void MoveCursor(Display& display, int x, int y) {
  display.screen.cursor_x = std::clamp(x, 0, kScreenColumns - 1);
  display.screen.cursor_y = std::clamp(y, 0, kScreenRows - 1);
  Tell(display, [&](Terminal& term) { TerminalCursorMoved(term, display.screen); });
}

// AH=02h set cursor position. In: DH = row, DL = column (0-based), BH = page (only page 0 exists).
void SetCursorPosition(Display& display, Registers& regs) {
  MoveCursor(display, Low(regs.dx), High(regs.dx));
}

// AH=03h read cursor position. Out: DH = row, DL = column, CX = cursor shape (start, end line).
void ReadCursorPosition(Display& display, Registers& regs) {
  regs.dx = static_cast<std::uint16_t>((display.screen.cursor_y << 8) | display.screen.cursor_x);
  regs.cx = 0x0607;
}

Rect RectOf(const Registers& regs) {
  return Rect{Low(regs.cx), High(regs.cx), Low(regs.dx), High(regs.dx)};
}

// AH=06h scroll up, AH=07h scroll down. In: AL = lines (0: blank the whole rectangle), BH = the
// attribute of the rows that come in, CH/CL = top row/left column, DH/DL = bottom row/right column.
void Scroll(Display& display, Registers& regs, bool up) {
  const Rect rect = ClipRect(RectOf(regs));
  if (rect.left > rect.right || rect.top > rect.bottom) return;
  const int lines = Low(regs.ax);
  const std::uint8_t attr = High(regs.bx);
  Tell(display, [&](Terminal& term) { TerminalScrolled(term, rect, lines, up, attr); });
  const int height = rect.bottom - rect.top + 1;
  // The terminals scrolled their rows along; only while what they show is known (not after a child
  // program wrote behind the door's back) do the rows' marks stand for what they show.
  const bool shown_known = !display.term.contents_unknown && !(display.mirroring && display.mirror.contents_unknown);
  if (lines > 0 && lines < height && rect.left == 0 && rect.right == kScreenColumns - 1 && shown_known) {
    ScrollRows(display.screen, rect, lines, up, attr);
    return;
  }
  if (up) {
    ScrollUp(display.screen, rect, lines, attr);
  } else {
    ScrollDown(display.screen, rect, lines, attr);
  }
  if (lines > 0 && lines < height) {
    MarkDirty(display.screen, up ? Rect{rect.left, rect.bottom - lines + 1, rect.right, rect.bottom}
                                 : Rect{rect.left, rect.top, rect.right, rect.top + lines - 1});
  }
}

// AH=08h read character and attribute at the cursor. Out: AL = character, AH = attribute.
void ReadCharacter(Display& display, Registers& regs) {
  const Cell cell = display.screen.cells[display.screen.cursor_y][display.screen.cursor_x];
  regs.ax = static_cast<std::uint16_t>((cell.attr << 8) | cell.glyph);
}

// AH=09h write character and attribute, AH=0Ah write character only. In: AL = character, BL =
// attribute (09h), CX = count. From the cursor on, along the row and on into the next rows, never
// past the screen's end; the cursor does not move, and every byte is a glyph.
void WriteCharacters(Display& display, Registers& regs, bool with_attr) {
  Screen& screen = display.screen;
  const std::uint8_t glyph = Low(regs.ax);
  int position = screen.cursor_y * kScreenColumns + screen.cursor_x;
  const int end = std::min(position + static_cast<int>(regs.cx), kScreenColumns * kScreenRows);
  const bool single = regs.cx == 1;
  for (; position < end; ++position) {
    const int x = position % kScreenColumns;
    const int y = position / kScreenColumns;
    const std::uint8_t attr = with_attr ? Low(regs.bx) : screen.cells[y][x].attr;
    SetCell(screen, x, y, Cell{glyph, attr});
  }
  // A run of one is a character for the caller; a longer run is a fill, which plain terminals skip.
  if (single) Tell(display, [&](Terminal& term) { TerminalGlyphWritten(term, screen, glyph); });
}

// A line feed as the BIOS makes it: down one row, scrolling the whole screen at its bottom (the
// rows that come in take the attribute under the cursor).
void LineFeed(Display& display) {
  Screen& screen = display.screen;
  if (screen.cursor_y == kScreenRows - 1) {
    Registers scroll;
    scroll.ax = 0x0601;
    scroll.bx = static_cast<std::uint16_t>(screen.cells[screen.cursor_y][screen.cursor_x].attr << 8);
    scroll.cx = 0;
    scroll.dx = static_cast<std::uint16_t>(((kScreenRows - 1) << 8) | (kScreenColumns - 1));
    Scroll(display, scroll, true);
  } else {
    MoveCursor(display, screen.cursor_x, screen.cursor_y + 1);
  }
}

// The cursor after a glyph: one column on, or to the next row's start (scrolling) from the last.
void AdvanceCursor(Display& display) {
  Screen& screen = display.screen;
  if (screen.cursor_x == kScreenColumns - 1) {
    MoveCursor(display, 0, screen.cursor_y);
    LineFeed(display);
  } else {
    MoveCursor(display, screen.cursor_x + 1, screen.cursor_y);
  }
}

// The teletype's controls: 7 rings the bell, 8 moves back (not past column 0), 10 moves down
// (scrolling), 13 to column 0. False for any other byte.
bool TeletypeControl(Display& display, std::uint8_t c) {
  Screen& screen = display.screen;
  switch (c) {
    case 7:
      Tell(display, [](Terminal& term) { TerminalBell(term); });
      return true;
    case 8:
      if (screen.cursor_x > 0) MoveCursor(display, screen.cursor_x - 1, screen.cursor_y);
      return true;
    case 10:
      LineFeed(display);
      return true;
    case 13:
      MoveCursor(display, 0, screen.cursor_y);
      return true;
    default:
      return false;
  }
}

// AH=0Eh teletype output. In: AL = character. The controls act (TeletypeControl); every other byte
// is written in the attribute already in its cell and the cursor advances, wrapping and scrolling.
void Teletype(Display& display, Registers& regs) {
  const std::uint8_t c = Low(regs.ax);
  if (TeletypeControl(display, c)) return;
  Registers write;
  write.ax = static_cast<std::uint16_t>(0x0A00 | c);
  write.cx = 1;
  WriteCharacters(display, write, false);
  AdvanceCursor(display);
}

// AH=13h write string. In: AL = mode (bit 0: the cursor is left after the string, else it goes back
// to where it was; bit 1: the string holds pairs of character and attribute, else BL is the
// attribute of all), CX = characters, DH/DL = row/column of the first, ES:BP = the string. From
// there it is written as the teletype writes: the controls act, every other byte is written in its
// attribute and the cursor advances, wrapping and scrolling the screen at its bottom.
void WriteString(Display& display, Registers& regs) {
  Screen& screen = display.screen;
  const bool leave_cursor = (regs.ax & 0x01) != 0;
  const bool pairs = (regs.ax & 0x02) != 0;
  const std::uint32_t length = static_cast<std::uint32_t>(regs.cx) * (pairs ? 2 : 1);
  const FarPtr string{regs.es, regs.bp};
  // The offset wraps within the segment, as on the processor.
  const std::uint8_t* bytes = string.offset + length <= 0x10000 ? FarBytes(string, length) : nullptr;
  std::vector<std::uint8_t> gathered;  // not within one block: read byte by byte, as far memory reads
  if (bytes == nullptr && length > 0) {
    gathered.resize(length);
    for (std::uint32_t i = 0; i < length; ++i) {
      gathered[i] = ReadFarByte(FarPtr{string.segment, static_cast<std::uint16_t>(string.offset + i)}, 0);
    }
    bytes = gathered.data();
  }
  const int saved_x = screen.cursor_x, saved_y = screen.cursor_y;
  MoveCursor(display, Low(regs.dx), High(regs.dx));
  const std::uint32_t stride = pairs ? 2 : 1;
  const auto is_control = [](std::uint8_t c) { return c == 7 || c == 8 || c == 10 || c == 13; };
  for (std::uint32_t i = 0; i < regs.cx;) {
    const std::uint8_t c = bytes[stride * i];
    if (TeletypeControl(display, c)) {
      ++i;
      continue;
    }
    // The glyphs short of the row's last column go in one stretch: written, told and the cursor
    // moved past them once, as each would have moved it.
    const int x = screen.cursor_x, y = screen.cursor_y;
    std::uint32_t n = 0;
    while (i + n < regs.cx && x + static_cast<int>(n) < kScreenColumns - 1 && !is_control(bytes[stride * (i + n)])) {
      const std::uint8_t* at = &bytes[stride * (i + n)];
      screen.cells[y][x + n] = Cell{at[0], pairs ? at[1] : Low(regs.bx)};
      ++n;
    }
    if (n > 0) {
      MarkDirty(screen, Rect{x, y, x + static_cast<int>(n) - 1, y});
      Tell(display, [&](Terminal& term) { TerminalGlyphsWritten(term, screen, x, y, static_cast<int>(n)); });
      MoveCursor(display, x + static_cast<int>(n), y);
      i += n;
      continue;
    }
    // The last column: the cursor wraps (and the screen scrolls at its bottom).
    SetCell(screen, x, y, Cell{c, pairs ? bytes[stride * i + 1] : Low(regs.bx)});
    Tell(display, [&](Terminal& term) { TerminalGlyphWritten(term, screen, c); });
    AdvanceCursor(display);
    ++i;
  }
  if (!leave_cursor) MoveCursor(display, saved_x, saved_y);
}

void VideoBiosEntry(Registers& regs) { VideoService(LocalDisplay(), regs); }
void KeyboardBiosEntry(Registers& regs) { KeyboardService(LocalKeyboard(), regs, kWaitForChange); }

}  // namespace

void VideoService(Display& display, Registers& regs) {
  switch (High(regs.ax)) {
    case 0x00:  // set video mode: AL = mode; the text modes clear the screen
      FillRect(display.screen, Rect{}, Cell{});
      Tell(display, [](Terminal& term) { TerminalCleared(term, Rect{}, kNormalAttr); });
      MoveCursor(display, 0, 0);
      break;
    case 0x01:  // set cursor shape: CH/CL = start/end line; the terminal's cursor is its own
      break;
    case 0x02: SetCursorPosition(display, regs); break;
    case 0x03: ReadCursorPosition(display, regs); break;
    case 0x06: Scroll(display, regs, true); break;
    case 0x07: Scroll(display, regs, false); break;
    case 0x08: ReadCharacter(display, regs); break;
    case 0x09: WriteCharacters(display, regs, true); break;
    case 0x0A: WriteCharacters(display, regs, false); break;
    case 0x0E: Teletype(display, regs); break;
    case 0x0F:  // get video mode. Out: AL = mode (3: 80 x 25 colour text), AH = columns, BH = page
      regs.ax = static_cast<std::uint16_t>((kScreenColumns << 8) | 0x03);
      SetHigh(regs.bx, 0);
      break;
    case 0x13: WriteString(display, regs); break;
    default:
      break;
  }
  Settle(display);
}

// AH=00h (and 10h) read key: waits. Out: AH = scan code, AL = character (0 for an extended key).
// AH=01h (and 11h) key waiting? Out: zero flag clear and AX = the key (left waiting), or zero flag
// set when none. A keyboard that can never give a key again answers Enter at once.
void KeyboardService(KeySource& keyboard, Registers& regs, int wait_ms) {
  switch (High(regs.ax)) {
    case 0x00:
    case 0x10:
      regs.ax = KeySourceRead(keyboard);
      break;
    case 0x01:
    case 0x11: {
      std::uint16_t key = 0;
      if (KeySourceCheck(keyboard, wait_ms, key)) {
        regs.ax = key;
        regs.flags = static_cast<std::uint16_t>(regs.flags & ~kZeroFlag);
      } else {
        regs.flags = static_cast<std::uint16_t>(regs.flags | kZeroFlag);
      }
      break;
    }
    case 0x02:  // shift flags: none held
      SetLow(regs.ax, 0);
      break;
    default:
      break;
  }
}

void InstallEmulatedBios() {
  RegisterHandler(kVideoBiosEntry, VideoBiosEntry);
  RegisterHandler(kKeyboardBiosEntry, KeyboardBiosEntry);
  SetIntVec(kVideoVector, kVideoBiosEntry);
  SetIntVec(kKeyboardVector, kKeyboardBiosEntry);
}

}  // namespace platform
