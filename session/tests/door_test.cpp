// The caller's end minute and the on-line predicate.
#include <gtest/gtest.h>

#include "console/host_link.h"
#include "platform/clock.h"
#include "platform/vectors.h"
#include "session/door.h"

namespace {

struct EndMinuteCase {
  int hour, minute, allowed, level;
  std::uint16_t expected;
};

TEST(ComputeEndMinuteTest, AddsTheAllowanceAndStopsAtTheLastMinuteOfTheDay) {
  const EndMinuteCase cases[] = {
      {14, 0, 5, 10, 845},     // 14:05
      {23, 0, 90, 10, 1439},   // 1470 is capped
      {23, 59, 0, 10, 1439},
      {22, 0, 120, 10, 1439},  // exactly 1440 is capped too
      {9, 5, 0, 10, 545},      // no time at all from 09:05 on
      {0, 0, 0, 239, 0},
      {10, 0, 30, 240, 1440},  // the level lifts the limit
      {10, 0, 30, 32767, 1440},
      {10, 0, 30, -1, 630},    // the level is compared signed
  };
  for (const EndMinuteCase& c : cases) {
    ConfigRecord config;
    UserRecord user;
    config.caller.start_hour = static_cast<std::uint8_t>(c.hour);
    config.caller.start_minute = static_cast<std::uint8_t>(c.minute);
    config.caller.allowed_minutes = static_cast<std::uint16_t>(c.allowed);
    user.level = static_cast<std::int16_t>(c.level);
    EXPECT_EQ(ComputeEndMinute(config, user), c.expected)
        << c.hour << ":" << c.minute << " +" << c.allowed << " level " << c.level;
  }
}

}  // namespace

// StillOnline against a fake host on the emulated machine that counts its carrier queries.
namespace {

int carrier_queries = 0;
std::uint16_t carrier_bx = 1;
platform::TimeOfDay fake_time{};

void FakeHostServices(platform::Registers& regs) {
  if (regs.ax == 2) {
    ++carrier_queries;
    regs.bx = carrier_bx;
  }
}

platform::TimeOfDay FakeClock() { return fake_time; }

struct OnlineCase {
  int hour, minute;
  std::uint16_t end_minute;
  bool host;
  std::uint16_t carrier_bx;
  std::uint8_t remote;
  bool online;
  int queries;  // carrier queries made: none when the time is up, or without a host
};

TEST(StillOnlineTest, AsksTheClockFirstThenTheCarrierThenWhetherTheCallerIsRemote) {
  const OnlineCase cases[] = {
      {14, 0, 841, true, 1, 1, true, 1},
      {14, 1, 841, true, 1, 1, false, 0},   // time up: the carrier is not asked
      {14, 2, 841, true, 0, 0, false, 0},
      {14, 0, 841, true, 0, 1, false, 1},   // no carrier for a remote caller
      {14, 0, 841, true, 2, 1, false, 1},   // only BX = 1 is a carrier
      {14, 0, 841, true, 0, 0, true, 1},    // a local caller needs none, but it is asked
      {14, 0, 841, false, 0, 1, true, 0},   // no host: the carrier is taken as present
      {23, 59, 1439, false, 0, 0, false, 0},
      {23, 59, 1440, false, 0, 0, true, 0},
      {0, 0, 1440, false, 0, 0, true, 0},
      {0, 0, 0, false, 0, 0, false, 0},
  };
  const platform::FarPtr services{0x2000, 0x0100};
  platform::SetClockForTest(FakeClock);
  for (const OnlineCase& c : cases) {
    platform::ResetMachineForTest();
    if (c.host) {
      platform::SetIntVec(0x79, platform::FarPtr{0x0000, 0x736C});
      platform::SetIntVec(0x7E, services);
      platform::RegisterHandler(services, FakeHostServices);
    }
    HostLinkStartup();
    fake_time = platform::TimeOfDay{c.hour, c.minute, 30, 0};
    carrier_bx = c.carrier_bx;
    Door().end_minute = c.end_minute;
    Door().config.caller.remote_caller = c.remote;
    carrier_queries = 0;
    EXPECT_EQ(StillOnline(), c.online) << c.hour << ":" << c.minute << " end " << c.end_minute
                                       << " host " << c.host << " bx " << c.carrier_bx
                                       << " remote " << int(c.remote);
    EXPECT_EQ(carrier_queries, c.queries) << c.hour << ":" << c.minute << " host " << c.host;
    platform::UnregisterHandler(services);
  }
  platform::SetClockForTest(nullptr);
  platform::ResetMachineForTest();
  HostLinkStartup();
  Door() = DoorState{};
}

}  // namespace
