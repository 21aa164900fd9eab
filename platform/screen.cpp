// The PC text screen model.
#include "platform/screen.h"

#include <algorithm>
#include <bit>

namespace platform {

namespace {

// Widens the row's dirty span to take in left..right: a mark at column 10, then one at 40, leaves
// 10..40. On a clean row the stored bounds are stale, so they are replaced, not merged. Nothing is
// clipped here; callers pass on-screen values.
void MarkRow(Screen& screen, int y, int left, int right) {
  if (!screen.row_dirty[y]) {
    screen.row_dirty[y] = true;
    screen.dirty_left[y] = static_cast<std::uint8_t>(left);
    screen.dirty_right[y] = static_cast<std::uint8_t>(right);
  } else {
    screen.dirty_left[y] = static_cast<std::uint8_t>(std::min<int>(screen.dirty_left[y], left));
    screen.dirty_right[y] = static_cast<std::uint8_t>(std::max<int>(screen.dirty_right[y], right));
  }
  screen.dirty_rows |= std::uint32_t{1} << y;
}

}  // namespace

// The blanks are not marked dirty, so a reader that goes by the marks does not notice this change.
void ClearScreenModel(Screen& screen) {
  for (auto& row : screen.cells) row.fill(Cell{});
  for (auto& row : screen.dirty) row.fill(false);
  screen.row_dirty.fill(false);
  screen.dirty_rows = 0;
  screen.cursor_x = 0;
  screen.cursor_y = 0;
}

// Each edge is clamped on its own, so a rectangle wholly off the screen becomes its nearest edge,
// not empty: columns 90..95 become 79..79.
Rect ClipRect(Rect rect) {
  rect.left = std::clamp(rect.left, 0, kScreenColumns - 1);
  rect.right = std::clamp(rect.right, 0, kScreenColumns - 1);
  rect.top = std::clamp(rect.top, 0, kScreenRows - 1);
  rect.bottom = std::clamp(rect.bottom, 0, kScreenRows - 1);
  return rect;
}

void SetCell(Screen& screen, int x, int y, Cell cell) {
  if (x < 0 || x >= kScreenColumns || y < 0 || y >= kScreenRows) return;
  // A cell written is looked at by the terminal writer even when it holds what it held: the
  // terminal may show something else there (after another program used it).
  screen.cells[y][x] = cell;
  screen.dirty[y][x] = true;
  MarkRow(screen, y, x, x);
}

void FillRect(Screen& screen, Rect rect, Cell cell) {
  rect = ClipRect(rect);
  for (int y = rect.top; y <= rect.bottom; ++y) {
    for (int x = rect.left; x <= rect.right; ++x) SetCell(screen, x, y, cell);
  }
}

void MarkDirty(Screen& screen, Rect rect) {
  rect = ClipRect(rect);
  for (int y = rect.top; y <= rect.bottom; ++y) {
    for (int x = rect.left; x <= rect.right; ++x) screen.dirty[y][x] = true;
    // An inverted rectangle marks no cells, and without this test its row would get a span with
    // left beyond right.
    if (rect.left <= rect.right) MarkRow(screen, y, rect.left, rect.right);
  }
}

void ScrollUp(Screen& screen, Rect rect, int lines, std::uint8_t attr) {
  rect = ClipRect(rect);
  if (rect.left > rect.right || rect.top > rect.bottom) return;
  const int height = rect.bottom - rect.top + 1;
  if (lines <= 0 || lines >= height) {
    FillRect(screen, rect, Cell{' ', attr});
    return;
  }
  // Going downwards reads each source row before it is overwritten. With rows 5..9 and 2 lines, 7,
  // 8 and 9 go to 5, 6 and 7, then 8..9 are blanked.
  for (int y = rect.top; y + lines <= rect.bottom; ++y) {
    for (int x = rect.left; x <= rect.right; ++x) SetCell(screen, x, y, screen.cells[y + lines][x]);
  }
  FillRect(screen, Rect{rect.left, rect.bottom - lines + 1, rect.right, rect.bottom}, Cell{' ', attr});
}

void ScrollDown(Screen& screen, Rect rect, int lines, std::uint8_t attr) {
  rect = ClipRect(rect);
  if (rect.left > rect.right || rect.top > rect.bottom) return;
  const int height = rect.bottom - rect.top + 1;
  if (lines <= 0 || lines >= height) {
    FillRect(screen, rect, Cell{' ', attr});
    return;
  }
  // The mirror of ScrollUp: it must go upwards, or rows still to be copied would be lost.
  for (int y = rect.bottom; y - lines >= rect.top; --y) {
    for (int x = rect.left; x <= rect.right; ++x) SetCell(screen, x, y, screen.cells[y - lines][x]);
  }
  FillRect(screen, Rect{rect.left, rect.top, rect.right, rect.top + lines - 1}, Cell{' ', attr});
}

void ScrollRows(Screen& screen, Rect rect, int lines, bool up, std::uint8_t attr) {
  rect = ClipRect(rect);
  const int height = rect.bottom - rect.top + 1;
  // Unlike ScrollUp, a count out of range changes nothing; an inverted rectangle, with a height of
  // 0 or less, stops here too.
  if (lines <= 0 || lines >= height) return;
  auto move = [&](int to, int from) {
    screen.cells[to] = screen.cells[from];
    screen.dirty[to] = screen.dirty[from];
    screen.row_dirty[to] = screen.row_dirty[from];
    screen.dirty_left[to] = screen.dirty_left[from];
    screen.dirty_right[to] = screen.dirty_right[from];
  };
  if (up) {
    for (int y = rect.top; y + lines <= rect.bottom; ++y) move(y, y + lines);
  } else {
    for (int y = rect.bottom; y - lines >= rect.top; --y) move(y, y - lines);
  }
  // The row flags have moved, so the bit mask is rebuilt from them; ClearDirty visits only rows
  // whose bit is set.
  screen.dirty_rows = 0;
  for (int y = 0; y < kScreenRows; ++y) {
    if (screen.row_dirty[y]) screen.dirty_rows |= std::uint32_t{1} << y;
  }
  const int first = up ? rect.bottom - lines + 1 : rect.top;
  for (int y = first; y < first + lines; ++y) {
    screen.cells[y].fill(Cell{' ', attr});
    screen.dirty[y].fill(true);
    screen.row_dirty[y] = false;
    MarkRow(screen, y, 0, kScreenColumns - 1);
  }
}

void ClearDirty(Screen& screen) {
  // Each step drops the lowest set bit: binary 10100 visits row 2, then row 4. Clearing only the
  // span is enough because every mark lies inside it.
  for (std::uint32_t rows = screen.dirty_rows; rows != 0; rows &= rows - 1) {
    const int y = std::countr_zero(rows);
    std::fill(screen.dirty[y].begin() + screen.dirty_left[y], screen.dirty[y].begin() + screen.dirty_right[y] + 1,
              false);
    screen.row_dirty[y] = false;
  }
  screen.dirty_rows = 0;
}

}  // namespace platform
