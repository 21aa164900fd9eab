// The caller's end minute and the password code.
#include <gtest/gtest.h>

#include "flow/archive_visit.h"
#include "flow/door.h"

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

struct PasswordCase {
  const char* text;
  std::array<std::uint16_t, 3> expected;
};

TEST(PasswordCodeOfTest, FillsTheSlotsByTheParityOfTheirSums) {
  // Worked by hand: a character goes into the current slot; an even sum moves on to the next slot,
  // slot 3 being followed by slot 1.
  const PasswordCase cases[] = {
      {"", {0, 0, 0}},
      {"ABC", {198, 0, 0}},     // 65, 131 odd; 198
      {"abc", {198, 0, 0}},     // taken over the upper-cased text
      {"B", {66, 0, 0}},
      {"BB", {66, 66, 0}},      // 66 is even: the second B goes to slot 2
      {"BBB", {66, 66, 66}},
      {"BBBA", {131, 66, 66}},  // slot 3 is followed by slot 1
      // S 83, E 152 even -> slot 2: C 67, R 149, E 218 even -> slot 3: T 84.
      {"SECRET", {152, 218, 84}},
      // P 80 even -> slot 2: A 65, S 148 even -> slot 3: S 83, W 170 even -> slot 1 (80): O 159,
      // R 241, D 309. A sum above 255 is kept whole.
      {"PASSWORD", {309, 148, 170}},
  };
  for (const PasswordCase& c : cases) EXPECT_EQ(PasswordCodeOf(c.text), c.expected) << c.text;
}

}  // namespace
