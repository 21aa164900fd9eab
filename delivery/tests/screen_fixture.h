// The door's state, the console and a scratch directory, set up for one delivery test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "console/input.h"
#include "delivery/tests/scratch.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/testing.h"
#include "session/door.h"

namespace delivery_test {

// A caller with or without colour, as the door's start-up leaves the console settings.
inline void ResetCaller(bool colour) {
  platform::ResetConsoleForTest();
  Door() = DoorState{};
  Door().config.caller.uses_colour = colour ? 1 : 0;
  Door().config.caller.remote_caller = 0;
  Door().config.caller.com_port = 2;
  Console() = ConsoleSettings{};
  SetUpCallerConsole();
  // The delivery's tests decide themselves when the caller's presence is asked.
  Console().hook_enabled = false;
  Console().online_hook = nullptr;
  platform::SetOnlineCheck(nullptr);
}

inline std::string ScreenText() {
  std::string text;
  for (int y = 1; y <= 25; ++y) text += platform::ScreenRow(y) + "\n";
  return text;
}

inline bool OnScreen(const std::string& part) { return ScreenText().find(part) != std::string::npos; }

// The 1-based row holding the text, or 0.
inline int RowOf(const std::string& part) {
  for (int y = 1; y <= 25; ++y) {
    if (platform::ScreenRow(y).find(part) != std::string::npos) return y;
  }
  return 0;
}

// A row without its trailing blanks.
inline std::string Trimmed(int y) {
  std::string row = platform::ScreenRow(y);
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetCaller(true); }
  void TearDown() override {
    platform::SetClockForTest(nullptr);
    platform::ResetConsoleForTest();
  }
  ScratchDir scratch_;
};

}  // namespace delivery_test
