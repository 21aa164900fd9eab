// Drawing the PC screen model onto a terminal: the ANSI writer (changes only) and the plain writer
// (a stream of characters, CR, LF, BS and BEL).
#include "platform/terminal.h"

#include <algorithm>
#include <bit>

#include "platform/console_io.h"

namespace platform {
namespace {

// The Unicode glyph the PC shows for each byte of code page 437 (0 shows as a blank).
constexpr char16_t kCp437Glyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// PC colour numbers in the order of the ANSI colour numbers.
constexpr int kAnsiColourOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A glyph's bytes for the terminal, worked out once for every byte in both charsets.
struct GlyphCode {
  char bytes[3] = {};
  std::uint8_t length = 0;
};

constexpr GlyphCode Utf8Code(char16_t code) {
  GlyphCode out;
  if (code < 0x80) {
    out.bytes[0] = static_cast<char>(code);
    out.length = 1;
  } else if (code < 0x800) {
    out.bytes[0] = static_cast<char>(0xC0 | (code >> 6));
    out.bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
    out.length = 2;
  } else {
    out.bytes[0] = static_cast<char>(0xE0 | (code >> 12));
    out.bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out.bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
    out.length = 3;
  }
  return out;
}

constexpr GlyphCode Cp437Code(std::uint8_t glyph) {
  GlyphCode out;
  out.bytes[0] = glyph == 0 ? ' ' : glyph < 32 || glyph == 127 ? '?' : static_cast<char>(glyph);
  out.length = 1;
  return out;
}

struct GlyphTables {
  GlyphCode utf8[256];
  GlyphCode cp437[256];
};

constexpr GlyphTables MakeGlyphTables() {
  GlyphTables tables;
  for (int g = 0; g < 256; ++g) {
    tables.utf8[g] = Utf8Code(kCp437Glyphs[g]);
    tables.cp437[g] = Cp437Code(static_cast<std::uint8_t>(g));
  }
  return tables;
}

constexpr GlyphTables kGlyphTables = MakeGlyphTables();

const GlyphCode& CodeOf(std::uint8_t glyph, Charset charset) {
  return charset == Charset::kUtf8 ? kGlyphTables.utf8[glyph] : kGlyphTables.cp437[glyph];
}

void Send(Terminal& term, std::string_view bytes) {
  if (!TerminalActive(term)) return;
  term.at_rest = false;
  term.pending.append(bytes);
  if (term.pending.size() >= 8192) WritePending(term);
}

void SendGlyph(Terminal& term, std::uint8_t glyph) {
  const GlyphCode& code = CodeOf(glyph, term.charset);
  Send(term, std::string_view(code.bytes, code.length));
}

std::string SgrOf(std::uint8_t attr) {
  std::string sgr = "\x1b[0;";
  if (attr & 0x08) sgr += "1;";
  if (attr & 0x80) sgr += "5;";
  sgr += "3" + std::to_string(kAnsiColourOfPc[attr & 7]) + ";4" +
         std::to_string(kAnsiColourOfPc[(attr >> 4) & 7]) + "m";
  return sgr;
}

void SetAttr(Terminal& term, std::uint8_t attr) {
  if (term.attr_known && term.attr == attr) return;
  Send(term, SgrOf(attr));
  term.attr = attr;
  term.attr_known = true;
}

void MoveTo(Terminal& term, int x, int y) {
  if (term.cursor_known && term.cursor_x == x && term.cursor_y == y) return;
  Send(term, "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H");
  term.cursor_known = true;
  term.cursor_x = x;
  term.cursor_y = y;
}

void SetRegion(Terminal& term, int top, int bottom) {
  if (term.region_known && term.region_top == top && term.region_bottom == bottom) return;
  Send(term, "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r");
  term.region_known = true;
  term.region_top = top;
  term.region_bottom = bottom;
  term.cursor_known = false;  // setting the region homes the cursor
}

// After a glyph in the last column the terminal's cursor waits to wrap; where it stands then
// differs between terminals, so it is positioned again before the next output.
void AdvanceAfterGlyph(Terminal& term) {
  if (term.cursor_x >= kScreenColumns - 1) {
    term.cursor_known = false;
  } else {
    ++term.cursor_x;
  }
}

bool ShadowShows(const Terminal& term, int x, int y, const Cell& cell) {
  const Terminal::ShadowCell& shadow = term.shadow[y][x];
  return shadow.known && shadow.cell == cell;
}

void SetShadow(Terminal& term, int x, int y, const Cell& cell) {
  term.shadow[y][x] = Terminal::ShadowCell{cell, true};
}

// Plain mode: moves the terminal's cursor with the few controls allowed; other movements are not
// sent, and the writer then takes the terminal to be where the model is.
// Only moves within the row and to the next one are sent: a jump elsewhere (the CRT homing its
// cursor in a new window, a move to the status row and back) is positioning, and a carriage return
// for it would leave the caller's cursor at the start of the row for nothing.
void PlainMove(Terminal& term, int x, int y) {
  const bool same_row = y == term.cursor_y;
  const bool next_row = y == term.cursor_y + 1;
  if (next_row) Send(term, "\n");
  if ((same_row || next_row) && x < term.cursor_x) {
    if (x == 0) {
      Send(term, "\r");
    } else {
      Send(term, std::string(static_cast<std::size_t>(term.cursor_x - x), '\b'));
    }
  }
  term.cursor_x = x;
  term.cursor_y = y;
}

constexpr int kMinimumEraseRun = 4;
// A cursor movement costs at least this many bytes ("ESC [ r ; c H").
constexpr int kShortestMove = 6;

// A few cells the terminal already shows, between the cursor and the next cell to draw, are sent
// again rather than jumped over: the same glyphs in the same colours change nothing on the screen
// and cost fewer bytes than positioning the cursor.
void BridgeGap(Terminal& term, const std::array<Cell, kScreenColumns>& row, int x, int y) {
  if (!term.cursor_known || !term.attr_known || term.cursor_y != y) return;
  const int from = term.cursor_x;
  if (from >= x || x - from >= kShortestMove) return;
  for (int g = from; g < x; ++g) {
    if (!ShadowShows(term, g, y, row[g]) || row[g].attr != term.attr) return;
  }
  for (int g = from; g < x; ++g) {
    SendGlyph(term, row[g].glyph);
    ++term.cursor_x;
  }
}

void SyncRow(Terminal& term, const Screen& screen, int y, bool every_cell) {
  const auto& row = screen.cells[y];
  std::array<bool, kScreenColumns> all{};
  if (every_cell) all.fill(true);
  const auto& dirty = every_cell ? all : screen.dirty[y];
  // The blank tail of the row, all in one attribute, is cleared with one EL when that is shorter.
  // Only the columns between the row's first and last mark can need drawing.
  const int left = every_cell ? 0 : screen.dirty_left[y];
  const int right = every_cell ? kScreenColumns - 1 : screen.dirty_right[y];
  const Cell tail_cell = row[kScreenColumns - 1];
  int erase_from = kScreenColumns;
  // A marked cell lies in the tail only if the last one does.
  if (tail_cell.glyph == ' ' && row[right] == tail_cell) {
    int tail = kScreenColumns;
    while (tail > left && row[tail - 1] == tail_cell) --tail;
    int stale_in_tail = 0;
    for (int x = tail; x <= right; ++x) {
      if (dirty[x] && !ShadowShows(term, x, y, row[x])) {
        if (erase_from == kScreenColumns) erase_from = x;
        ++stale_in_tail;
      }
    }
    if (stale_in_tail < kMinimumEraseRun) erase_from = kScreenColumns;
  }

  const int last = std::min(erase_from - 1, right);
  for (int x = left; x <= last; ++x) {
    if (!dirty[x] || ShadowShows(term, x, y, row[x])) continue;
    BridgeGap(term, row, x, y);
    MoveTo(term, x, y);
    SetAttr(term, row[x].attr);
    // This cell and the changed ones right after it in the same colours go out as one piece: the
    // cursor is already at each of them and the colours are set.
    char text[kScreenColumns * sizeof(GlyphCode::bytes)];
    std::size_t length = 0;
    const std::uint8_t attr = row[x].attr;
    int end = x;
    do {
      const GlyphCode& code = CodeOf(row[end].glyph, term.charset);
      for (std::uint8_t b = 0; b < code.length; ++b) text[length++] = code.bytes[b];
      SetShadow(term, end, y, row[end]);
      ++end;
    } while (end <= last && dirty[end] && row[end].attr == attr && !ShadowShows(term, end, y, row[end]));
    Send(term, std::string_view(text, length));
    term.cursor_x = end - 1;
    AdvanceAfterGlyph(term);
    x = end - 1;
  }
  if (erase_from < kScreenColumns) {
    MoveTo(term, erase_from, y);
    SetAttr(term, tail_cell.attr);
    Send(term, "\x1b[K");
    for (int x = erase_from; x < kScreenColumns; ++x) SetShadow(term, x, y, tail_cell);
  }
}

}  // namespace

bool TerminalActive(const Terminal& term) { return !term.failed && (term.fd >= 0 || term.capture); }

char16_t UnicodeOfCp437(std::uint8_t glyph) { return kCp437Glyphs[glyph]; }

std::string GlyphBytes(std::uint8_t glyph, Charset charset) {
  const GlyphCode& code = CodeOf(glyph, charset);
  return std::string(code.bytes, code.length);
}

void TerminalBegin(Terminal& term) {
  term.cursor_known = false;
  term.attr_known = false;
  term.region_known = false;
  for (auto& row : term.shadow) row.fill(Terminal::ShadowCell{});
  if (term.mode != TerminalMode::kAnsi) {
    term.cursor_known = true;
    term.cursor_x = term.cursor_y = 0;
    return;
  }
  Send(term, "\x1b[0m\x1b[r\x1b[2J\x1b[H");
  term.attr = kNormalAttr;
  term.attr_known = true;
  term.region_known = true;
  term.region_top = 0;
  term.region_bottom = kScreenRows - 1;
  term.cursor_known = true;
  term.cursor_x = term.cursor_y = 0;
  for (auto& row : term.shadow) row.fill(Terminal::ShadowCell{Cell{}, true});
}

void TerminalForget(Terminal& term) {
  term.cursor_known = false;
  term.attr_known = false;
  term.region_known = false;
  for (auto& row : term.shadow) {
    for (auto& cell : row) cell.known = false;
  }
  term.contents_unknown = term.mode == TerminalMode::kAnsi;
}

void TerminalRedraw(Terminal& term, const Screen& screen) {
  if (term.mode != TerminalMode::kAnsi || !TerminalActive(term)) return;
  term.pending.clear();
  Send(term, "\x18");  // CAN: ends an escape sequence cut short by dropped output
  TerminalBegin(term);
  term.contents_unknown = false;
  for (int y = 0; y < kScreenRows; ++y) SyncRow(term, screen, y, true);
}

void TerminalGlyphWritten(Terminal& term, const Screen& screen, std::uint8_t glyph) {
  if (term.mode != TerminalMode::kPlain) return;
  if (term.cursor_x != screen.cursor_x || term.cursor_y != screen.cursor_y) {
    PlainMove(term, screen.cursor_x, screen.cursor_y);
  }
  SendGlyph(term, glyph);
  ++term.cursor_x;
}

void TerminalGlyphsWritten(Terminal& term, const Screen& screen, int x, int y, int count) {
  if (term.mode != TerminalMode::kPlain || count <= 0) return;
  if (term.cursor_x != x || term.cursor_y != y) PlainMove(term, x, y);
  for (int i = 0; i < count; ++i) SendGlyph(term, screen.cells[y][x + i].glyph);
  term.cursor_x += count;
}

void TerminalCursorMoved(Terminal& term, const Screen& screen) {
  if (term.mode != TerminalMode::kPlain) return;  // ANSI places the cursor when it flushes
  if (term.cursor_x == screen.cursor_x && term.cursor_y == screen.cursor_y) return;
  PlainMove(term, screen.cursor_x, screen.cursor_y);
}

void TerminalScrolled(Terminal& term, Rect rect, int lines, bool up, std::uint8_t attr) {
  // What an inactive terminal shows is not kept: it is drawn afresh if it ever takes output again.
  if (!TerminalActive(term)) return;
  rect = ClipRect(rect);
  const int height = rect.bottom - rect.top + 1;
  if (lines <= 0 || lines >= height) {
    TerminalCleared(term, rect, attr);
    return;
  }
  if (term.mode == TerminalMode::kPlain) {
    // The terminal scrolls itself when a line feed reaches its bottom row.
    if (up) Send(term, std::string(static_cast<std::size_t>(lines), '\n'));
    return;
  }
  // Only a window of full rows can be scrolled by the terminal; other windows are redrawn.
  if (rect.left != 0 || rect.right != kScreenColumns - 1) return;
  SetRegion(term, rect.top, rect.bottom);
  if (up) {
    MoveTo(term, 0, rect.bottom);
    for (int i = 0; i < lines; ++i) Send(term, "\n");
    for (int y = rect.top; y <= rect.bottom; ++y) {
      if (y + lines <= rect.bottom) {
        term.shadow[y] = term.shadow[y + lines];
      } else {
        term.shadow[y].fill(Terminal::ShadowCell{});
      }
    }
  } else {
    MoveTo(term, 0, rect.top);
    for (int i = 0; i < lines; ++i) Send(term, "\x1bM");
    for (int y = rect.bottom; y >= rect.top; --y) {
      if (y - lines >= rect.top) {
        term.shadow[y] = term.shadow[y - lines];
      } else {
        term.shadow[y].fill(Terminal::ShadowCell{});
      }
    }
  }
  (void)attr;  // the rows that come in are drawn from the model by the next sync
}

void TerminalCleared(Terminal& term, Rect rect, std::uint8_t attr) {
  if (term.mode != TerminalMode::kAnsi) return;
  rect = ClipRect(rect);
  if (term.contents_unknown && rect.left == 0 && rect.right == kScreenColumns - 1) {
    // A real clear of the whole terminal; the rows outside the rectangle are drawn again from the
    // model by the next sync.
    Send(term, "\x1b[0m\x1b[r");
    term.attr_known = false;
    term.region_known = true;
    term.region_top = 0;
    term.region_bottom = kScreenRows - 1;
    term.cursor_known = false;
    SetAttr(term, attr);
    Send(term, "\x1b[2J");
    for (auto& row : term.shadow) row.fill(Terminal::ShadowCell{Cell{' ', attr}, true});
    term.contents_unknown = false;
    term.resync_all = true;
    return;
  }
  if (rect == Rect{}) {
    SetAttr(term, attr);
    Send(term, "\x1b[2J");
    for (auto& row : term.shadow) row.fill(Terminal::ShadowCell{Cell{' ', attr}, true});
  }
  // Smaller clears are drawn by the next sync, with EL where a row's tail is cleared.
}

void TerminalBell(Terminal& term) { Send(term, "\a"); }

void TerminalSync(Terminal& term, const Screen& screen) {
  if (term.mode != TerminalMode::kAnsi || !TerminalActive(term)) return;
  const bool every_cell = term.resync_all;
  term.resync_all = false;
  if (every_cell) {
    for (int y = 0; y < kScreenRows; ++y) SyncRow(term, screen, y, true);
    return;
  }
  for (std::uint32_t rows = screen.dirty_rows; rows != 0; rows &= rows - 1) {
    SyncRow(term, screen, std::countr_zero(rows), false);
  }
}

void TerminalFlush(Terminal& term, const Screen& screen) {
  if (!TerminalActive(term)) {
    term.pending.clear();
    return;
  }
  if (term.mode == TerminalMode::kAnsi) MoveTo(term, screen.cursor_x, screen.cursor_y);
  WritePending(term);
}

void TerminalEnd(Terminal& term, const Screen& screen) {
  if (term.mode == TerminalMode::kAnsi && TerminalActive(term) && !term.at_rest) {
    Send(term, "\x1b[0m\x1b[r");
    term.attr_known = false;
    term.cursor_known = false;
    term.region_known = false;
    MoveTo(term, screen.cursor_x, screen.cursor_y);
    WritePending(term);
    term.at_rest = true;
  }
  WritePending(term);
}

}  // namespace platform
