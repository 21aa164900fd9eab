// The PC text screen: 80 x 25 cells of a code page 437 byte and an attribute each, and a cursor.
//
// The model knows nothing of terminals: it is changed by the video services (bios.cpp) and read by
// the terminal writer (terminal.cpp), which learns of every change from the cells marked dirty.
// Coordinates here are 0-based and absolute (column 0..79, row 0..24); the CRT unit's window and
// its 1-based, window-relative coordinates live in crt.cpp.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr std::uint8_t kNormalAttr = 0x07;  // light grey on black

struct Cell {
  std::uint8_t glyph = ' ';
  std::uint8_t attr = kNormalAttr;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// A rectangle of the screen, inclusive, 0-based.
struct Rect {
  int left = 0, top = 0, right = kScreenColumns - 1, bottom = kScreenRows - 1;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Screen {
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells{};
  int cursor_x = 0;
  int cursor_y = 0;
  // Cells changed since the terminal writer last looked; per row a flag and the columns between
  // which its marks lie, so that the look costs what changed, not the screen's size.
  std::array<std::array<bool, kScreenColumns>, kScreenRows> dirty{};
  std::array<bool, kScreenRows> row_dirty{};
  std::array<std::uint8_t, kScreenRows> dirty_left{};   // valid while the row is dirty
  std::array<std::uint8_t, kScreenRows> dirty_right{};
  std::uint32_t dirty_rows = 0;  // bit y: row y is dirty
};

void ClearScreenModel(Screen& screen);
Rect ClipRect(Rect rect);
// Stores a cell and marks it dirty (the writer skips what the terminal is known to show).
void SetCell(Screen& screen, int x, int y, Cell cell);
// Scrolls the rectangle up by `lines` rows (0 or more than its height: blanks all of it); the rows
// that come in are blanks in `attr`.
void ScrollUp(Screen& screen, Rect rect, int lines, std::uint8_t attr);
void ScrollDown(Screen& screen, Rect rect, int lines, std::uint8_t attr);
// Scrolls whole rows of a rectangle as wide as the screen by `lines` (more than 0, fewer than its
// height), as every terminal scrolls what it shows along: a row keeps its dirty marks as it moves,
// so only what really changes is looked at again. The rows that come in are blanks in `attr`, all
// marked.
void ScrollRows(Screen& screen, Rect rect, int lines, bool up, std::uint8_t attr);
void FillRect(Screen& screen, Rect rect, Cell cell);
// Marks cells to be looked at again by the terminal writer although the model did not change them
// (the terminal has scrolled rows in whose contents it cannot know).
void MarkDirty(Screen& screen, Rect rect);
void ClearDirty(Screen& screen);

}  // namespace platform
