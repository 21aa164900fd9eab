// The door's own state for the whole run, and the predicate every wait consults.
#pragma once

#include <cstdint>
#include <string>

#include "hostdata/records.h"

struct DoorState {
  ConfigRecord config;
  UserRecord user;
  std::string current_area_name;
  std::uint16_t end_minute = 1440;
};

DoorState& Door();

// The closing line's mark before the version (platform::kVersion): a small beta in code page 437.
inline constexpr const char* kVersionMark = "\xE1";

// TimeLeft, then Carrier, then RemoteCaller, evaluated no further than needed.
bool StillOnline();
// The console made ready for the caller of Door().config: the host told whether the caller's
// terminal takes ANSI, the colour rule set from UsesColour, every wait for a key and every write
// that waits for the link asking StillOnline, nothing inserted. The door's start-up and the
// fixtures of its tests share it.
void SetUpCallerConsole();
// The minute of the day at which the caller's time is up (1440: no limit).
std::uint16_t ComputeEndMinute(const ConfigRecord& config, const UserRecord& user);
