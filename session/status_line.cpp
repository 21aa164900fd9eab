// The local status line on row 25: the door's name, the caller and the end of the allowance. It is
// written with the host out of the path, so only the local screen shows it, and the console window
// is kept to rows 1 to 24 while it stands.
#include "session/status_line.h"

#include <string>

#include "console/host_link.h"
#include "platform/crt.h"
#include "session/door.h"

namespace {

constexpr int kStatusRow = 25;
constexpr int kLastCallerRow = 24;
constexpr int kScreenWidth = 80;
constexpr std::uint8_t kStatusBackground = platform::kRed;
constexpr std::uint8_t kStatusForeground = platform::kWhite;
constexpr const char* kStatusName = " Orvane        ";
constexpr const char* kStatusSeparator = "    ..";

// Right-aligned in two columns, blank-padded (5 gives " 5").
std::string TwoColumns(unsigned value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text.insert(0, 2 - text.size(), ' ');
  return text;
}

}  // namespace

void DrawStatusLine() {
  const int column = platform::WhereX();
  int row = platform::WhereY();
  if (row == kStatusRow) row = kLastCallerRow;
  // The move to the status row is local too: a plain caller's terminal would take a move to the
  // next row for a line end.
  SwapScreenHooks();
  platform::GotoXY(1, kStatusRow);
  platform::TextBackground(kStatusBackground);
  platform::TextColor(kStatusForeground);
  const DoorState& door = Door();
  std::string text = kStatusName + door.user.user_name + kStatusSeparator +
                     TwoColumns(door.end_minute / 60u) + ":" + TwoColumns(door.end_minute % 60u);
  // A character in the last column would wrap and scroll the whole screen up: a long name is cut.
  if (text.size() > kScreenWidth - 1) text.resize(kScreenWidth - 1);
  platform::Write(text);
  platform::ClrEol();
  platform::TextBackground(platform::kBlack);
  SwapScreenHooks();
  platform::Window(1, 1, kScreenWidth, kLastCallerRow);
  platform::GotoXY(column, row);
}

void ClearStatusLine() {
  const int column = platform::WhereX();
  const int row = platform::WhereY();
  platform::Window(1, 1, kScreenWidth, kStatusRow);
  SwapScreenHooks();
  platform::GotoXY(1, kStatusRow);
  platform::ClrEol();
  SwapScreenHooks();
  platform::GotoXY(column, row);
}
