// The password code of a protected file.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "flow/archive_visit.h"

namespace {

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
