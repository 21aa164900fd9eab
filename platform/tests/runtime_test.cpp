/*
 * Runs small bodies through RunProgramMain and checks the status it returns, the exit procedures
 * that ran and the text left on the console model. The exit procedures form a chain through
 * saved_a and saved_b: before anything else they put the saved value back in ExitProcSlot, so the
 * last one installed runs first and the slot ends null. They record themselves in the shared
 * trace, so the trace must be cleared and the chain installed again before another run.
 */
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include "platform/testing.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> trace;
platform::ExitProc saved_a = nullptr, saved_b = nullptr;

void ExitA() {
  platform::ExitProcSlot() = saved_a;
  trace.push_back("A code " + std::to_string(platform::ExitCode()));
}
void ExitB() {
  platform::ExitProcSlot() = saved_b;
  trace.push_back("B code " + std::to_string(platform::ExitCode()));
}
// The slot already holds ExitA when the error is raised, so ExitA still runs, and it sees 101 in
// place of the 1 given to Halt.
void ExitBFails() {
  platform::ExitProcSlot() = saved_b;
  trace.push_back("B fails");
  platform::RaiseRunError(101);
}

// A slot value must be saved before it is overwritten: saved_a becomes null and saved_b becomes
// ExitA, which gives the order b, ExitA, end.
void InstallChain(platform::ExitProc b) {
  platform::ExitProcSlot() = nullptr;
  saved_a = platform::ExitProcSlot();
  platform::ExitProcSlot() = ExitA;
  saved_b = platform::ExitProcSlot();
  platform::ExitProcSlot() = b;
}

// What the screen shows, row by row.
std::string ScreenText() {
  std::string text;
  for (int y = 1; y <= 25; ++y) text += platform::ScreenRow(y) + "\n";
  return text;
}

struct Case {
  const char* name;
  void (*body)();
  platform::ExitProc second;
  // The low byte of the exit code: 300 returns 300 & 0xFF = 44, though the exit procedures still
  // see 300.
  int status;
  std::vector<std::string> trace;
  bool termination_line;
};

TEST(RunProgramMain, EndsTheWayThePascalRunTimeDid) {
  const Case cases[] = {
      {"normal end", [] {}, ExitB, 0, {"B code 0", "A code 0"}, false},
      {"halt", [] { platform::Halt(1); }, ExitB, 1, {"B code 1", "A code 1"}, false},
      {"run-time error", [] { platform::RaiseRunError(2); }, ExitB, 2, {"B code 2", "A code 2"}, true},
      {"status is the low byte", [] { platform::RaiseRunError(300); }, ExitB, 300 & 0xFF,
       {"B code 300", "A code 300"}, true},
      {"an exit procedure fails: new code, the chain goes on", [] { platform::Halt(1); }, ExitBFails, 101,
       {"B fails", "A code 101"}, true},
  };
  for (const Case& c : cases) {
    trace.clear();
    InstallChain(c.second);
    platform::ResetConsoleForTest();
    const int status = platform::RunProgramMain(c.body);
    const std::string out = ScreenText();
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(trace, c.trace) << c.name;
    EXPECT_EQ(platform::ExitProcSlot(), nullptr) << c.name;
    EXPECT_EQ(out.find("Runtime error ") != std::string::npos, c.termination_line) << c.name << ": " << out;
  }
}

TEST(RunProgramMain, TerminationLineGivesTheNumberAndAFourByFourHexAddress) {
  platform::ExitProcSlot() = nullptr;
  platform::ResetConsoleForTest();
  platform::RunProgramMain([] { platform::RaiseRunError(5); });
  const std::string out = ScreenText();
  const std::string expected = "Runtime error 5 at " + [] {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", platform::ErrorSegment(), platform::ErrorOffset());
    return std::string(text);
  }() + ".";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  EXPECT_TRUE(platform::ErrorAddressKnown());
  EXPECT_NE(platform::ErrorSegment() | platform::ErrorOffset(), 0) << "an address, not zero";
}

TEST(RunProgramMain, StandardLibraryFailuresBecomeRunTimeErrors) {
  platform::ExitProcSlot() = nullptr;
  platform::ResetConsoleForTest();
  // An exception from the library ends the run with a Pascal error number; here at(7) on three
  // characters throws std::out_of_range, which gives 201.
  EXPECT_EQ(platform::RunProgramMain([] { throw std::bad_alloc(); }), 203);
  EXPECT_EQ(platform::RunProgramMain([] { (void)std::string("abc").at(7); }), 201);
}

}  // namespace
