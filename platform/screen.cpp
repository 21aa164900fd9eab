// The PC text screen model.
#include "platform/screen.h"

#include <algorithm>

namespace platform {

void ClearScreenModel(Screen& screen) {
  for (auto& row : screen.cells) row.fill(Cell{});
  for (auto& row : screen.dirty) row.fill(false);
  screen.row_dirty.fill(false);
  screen.cursor_x = 0;
  screen.cursor_y = 0;
}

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
  screen.row_dirty[y] = true;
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
    if (rect.left <= rect.right) screen.row_dirty[y] = true;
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
  for (int y = rect.bottom; y - lines >= rect.top; --y) {
    for (int x = rect.left; x <= rect.right; ++x) SetCell(screen, x, y, screen.cells[y - lines][x]);
  }
  FillRect(screen, Rect{rect.left, rect.top, rect.right, rect.top + lines - 1}, Cell{' ', attr});
}

void ClearDirty(Screen& screen) {
  for (int y = 0; y < kScreenRows; ++y) {
    if (!screen.row_dirty[y]) continue;
    screen.dirty[y].fill(false);
    screen.row_dirty[y] = false;
  }
}

}  // namespace platform
