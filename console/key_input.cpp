// The key wait and the small writes of the input routines.
#include "console/key_input.h"

#include "console/input.h"
#include "platform/crt.h"

namespace input {

bool WaitForKey(Key& key) {
  const ConsoleSettings& settings = Console();
  for (;;) {
    // The hook is asked before the keyboard, so a lost caller ends the wait even with keys still
    // pending.
    if (settings.hook_enabled && settings.online_hook != nullptr && !settings.online_hook()) {
      return false;
    }
    if (platform::KeyPressed()) break;
  }
  const auto first = static_cast<std::uint8_t>(platform::ReadKey());
  // A zero announces an extended key. Its scan code must be read at once, or the next wait would
  // take it for a character.
  if (first == 0) {
    key = Key{true, static_cast<std::uint8_t>(platform::ReadKey())};
  } else {
    key = Key{false, first};
  }
  return true;
}

bool IsPrintable(std::uint8_t c) { return c >= 32 && c <= 126; }

std::string BlankRun(int count) { return count > 0 ? std::string(static_cast<std::size_t>(count), ' ') : std::string(); }

void ColumnOnRow(int column) { platform::GotoXY(column, platform::WhereY()); }

void PutChar(char c) { PutText(std::string(1, c)); }

}  // namespace input
