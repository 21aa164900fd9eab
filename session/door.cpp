// The door's state for the whole run, the on-line predicate and the caller's time limit.
#include "session/door.h"

#include "common/helpers.h"
#include "console/host_link.h"
#include "console/input.h"
#include "platform/host.h"
#include "platform/io_wait.h"

DoorState& Door() {
  static DoorState state;
  return state;
}

// The caller may stay while the clock is below the end minute; the carrier is asked only then, and
// a local caller (no remote connection) counts as present even without a carrier. A console whose
// connection has ended can never answer again, whoever sat at it: waiting on it would never end.
bool StillOnline() {
  const DoorState& door = Door();
  if (!(MinutesNow() < door.end_minute)) return false;
  const bool present = Carrier() || door.config.caller.remote_caller == 0;
  return present && !platform::ConnectionLost();
}

void SetUpCallerConsole() {
  const bool colour = Door().config.caller.uses_colour != 0;
  platform::SetCallerTerminalAnsi(colour);
  ConsoleSettings& console = Console();
  console.colour_mode = colour;
  console.hook_enabled = true;
  console.online_hook = StillOnline;
  console.insert_mode = false;
  platform::SetOnlineCheck(StillOnline);
}

std::uint16_t ComputeEndMinute(const ConfigRecord& config, const UserRecord& user) {
  constexpr std::int16_t kUnlimitedLevel = 240;
  constexpr std::uint16_t kNoLimit = 1440;
  constexpr std::uint16_t kLastMinute = 1439;
  if (user.level >= kUnlimitedLevel) return kNoLimit;
  const CallerInfo& caller = config.caller;
  // Unsigned 16-bit arithmetic, as the host's own counters are.
  auto end = static_cast<std::uint16_t>(caller.start_hour * 60 + caller.start_minute);
  end = static_cast<std::uint16_t>(end + caller.allowed_minutes);
  // A visit never runs past the last minute of the day.
  if (end >= kNoLimit) end = kLastMinute;
  return end;
}
