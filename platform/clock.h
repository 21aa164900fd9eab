// The clock: local time of day, honouring TZ. Unit tests inject a clock.
#pragma once

namespace platform {

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

TimeOfDay GetTime();

// Tests: replace the clock (nullptr restores the real one).
using ClockFn = TimeOfDay (*)();
void SetClockForTest(ClockFn fn);

}  // namespace platform
