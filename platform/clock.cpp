// The clock: the local time of day.
#include "platform/clock.h"

#include <time.h>

namespace platform {
namespace {

ClockFn test_clock = nullptr;

TimeOfDay RealTime() {
  static const bool tz_ready = [] {
    tzset();  // TZ is read once, as localtime does
    return true;
  }();
  (void)tz_ready;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  TimeOfDay result;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  result.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in its minute
  result.hundredths = static_cast<int>(now.tv_nsec / 10000000);
  return result;
}

}  // namespace

TimeOfDay GetTime() { return test_clock != nullptr ? test_clock() : RealTime(); }

void SetClockForTest(ClockFn fn) { test_clock = fn; }

}  // namespace platform
