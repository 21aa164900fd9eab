/*
 * Checks the exit reporter in two steps: first the lookup of texts by code, then whole program
 * runs on the emulated console. For the runs, a small program body installs the reporter and ends
 * in some way, and the tests read back the screen, the cursor, the colours and the exit slot.
 * Successor is put into the slot beforehand, so its flag shows whether the chain went on after the
 * report. The console and the flags are shared by the tests, so each run resets what it relies on.
 */
#include "report/exit_reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crt.h"
#include "platform/runtime.h"
#include "platform/testing.h"

namespace {

TEST(ErrorMessage, GivesEachCodesTextAndTheUnknownTextOtherwise) {
  // Spelled out here, not fetched through ErrorMessage, so that a change of the wording is
  // noticed.
  const std::string unknown = "Unknown Error: Report Address and Error Code to Programmer";
  struct Case {
    std::int16_t code;
    std::string text;
  };
  // The unknown codes mostly sit right beside a family's edge, such as 37 after 36 or 299 and 301
  // around 300, where a stray entry would show. -2 and 32767 try the signed range.
  const Case cases[] = {
      {1, "DOS error: invalid function number; internal program error; "},
      {2, "DOS error: file not found; file must exist"},
      {5, "DOS error: file access denied; check file attributes; check for SHARE"},
      {14, "DOS error: this error doesn't exist"},
      {36, "DOS error: sharing buffer overflow"},
      {53, "DOS error: network name not found"},
      {67, "DOS error: network name not found"},
      {72, "DOS error: print or disk redirection is paused"},
      {80, "DOS error: file exists"},
      {88, "DOS error: network device fault"},
      {100, "I/O error: disk read error; read past end of file. corrupted file?"},
      {102, "I/O error: file not assigned, this should never happen, "},
      {106, "I/O error: invalid numeric format, check text file"},
      {150, "Critical I/O error: disk is write-protected"},
      {151, "Critical I/O error: unkown unit"},
      {153, "Critical I/O error: unkown command"},
      {157, "Critical I/O error: unkown media type"},
      {162, "Critical I/O error: hardware failure"},
      {200, "FATAL error: division by zero, undefined"},
      {210, "FATAL error: i don't say OOP, I say oops"},
      {214, "FATAL error: collection overflow error, OOPs"},
      {300, "MODEM error: Carrier Lost -- Aborting"},
      {0, unknown},   {37, unknown},  {49, unknown},  {73, unknown},  {81, unknown},  {89, unknown},
      {107, unknown}, {163, unknown}, {215, unknown}, {255, unknown}, {299, unknown}, {301, unknown},
      {-2, unknown},  {32767, unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorMessage(c.code), c.text) << c.code;
}

TEST(ErrorMessage, EveryFamilyOfTheTableIsComplete) {
  // 999 lies outside every family, so this is the fallback text whatever its wording.
  const std::string unknown = ErrorMessage(999);
  // Both ends are included. The sizes are 36, 23, 1, 7, 7, 13, 15 and 1, together the 103 expected
  // below.
  const std::pair<int, int> families[] = {{1, 36}, {50, 72}, {80, 80}, {82, 88}, {100, 106}, {150, 162}, {200, 214}, {300, 300}};
  int known = 0;
  for (int code = -10; code <= 400; ++code) {
    bool in_table = false;
    for (const auto& [first, last] : families) in_table = in_table || (code >= first && code <= last);
    // Fails both for a missing entry inside a family and for an extra one outside.
    EXPECT_EQ(ErrorMessage(static_cast<std::int16_t>(code)) != unknown, in_table) << code;
    known += in_table ? 1 : 0;
  }
  // Counts the codes covered by the ranges above, so it guards that list against a careless edit.
  EXPECT_EQ(known, 103);
}

// The screen's rows 1 to `count`, trailing blanks dropped.
std::vector<std::string> Rows(int count) {
  std::vector<std::string> rows;
  for (int y = 1; y <= count; ++y) {
    std::string row = platform::ScreenRow(y);
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is erased
    // and "" remains.
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

// Needed because Rows drops trailing blanks, while some messages, such as that of code 1, end with
// one.
std::string WithoutTrailingBlanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The program body is a lambda without captures, so the code reaches it through this variable.
int exit_code_for_body = 0;
bool successor_ran = false;
void Successor() { successor_ran = true; }

// Runs a program that installs the reporter, writes one line in yellow and stops with `code`.
void RunWithCode(int code) {
  platform::ResetConsoleForTest();
  exit_code_for_body = code;
  successor_ran = false;
  // Must be in the slot before the body runs, because InstallExitReporter saves whatever it finds
  // there.
  platform::ExitProcSlot() = Successor;
  platform::RunProgramMain([] {
    InstallExitReporter();
    platform::TextColor(14);
    platform::Write("Door text");
    if (exit_code_for_body != 0) platform::Halt(exit_code_for_body);
  });
}

TEST(ExitReporter, ZeroPrintsNothingAndTheChainGoesOn) {
  RunWithCode(0);
  EXPECT_EQ(Rows(3), (std::vector<std::string>{"Door text", "", ""}));
  // "Door text" fills columns 1 to 9, so the cursor still stands right behind it.
  EXPECT_EQ(platform::CursorX(), 10) << "not even a line end";
  EXPECT_TRUE(successor_ran);
  // Successor never writes to the slot, so the null shows that the run-time emptied it while
  // working through the chain.
  EXPECT_EQ(platform::ExitProcSlot(), nullptr);
}

TEST(ExitReporter, ClosesTheLineThenReportsTheCodeAndTheFiveFixedLines) {
  // 1 has a trailing blank, 53 and 67 share a text, and 255 has no entry.
  for (int code : {1, 2, 53, 67, 151, 255, 300}) {
    RunWithCode(code);
    const std::vector<std::string> expected = {
        "Door text",
        WithoutTrailingBlanks(ErrorMessage(static_cast<std::int16_t>(code))),
        "If you require assistance:",
        " \xFE Record this Message",
        " \xFE Record the Address listed (xxxx:yyyy)",
        " \xFE Record the Error Number",
        " \xFE Report to Programmer",
        "",  // an orderly stop has no termination line
    };
    EXPECT_EQ(Rows(8), expected) << code;
    EXPECT_TRUE(successor_ran) << code;
    // Seven line ends, one closing the door's text and six from the report, lead from row 1 to row
    // 8.
    EXPECT_EQ(platform::CursorY(), 8) << "each item ends with a line end";
  }
}

TEST(ExitReporter, WritesInTheColoursInForce) {
  RunWithCode(2);
  EXPECT_EQ(platform::ScreenCell(1, 2), (platform::Cell{'D', 0x0E}));
  // Row 4 is the first bullet line; its bullet is in column 2, behind a blank.
  EXPECT_EQ(platform::ScreenCell(2, 4), (platform::Cell{0xFE, 0x0E}));
}

TEST(ExitReporter, ARunTimeErrorIsReportedAndFollowedByTheTerminationLine) {
  platform::ResetConsoleForTest();
  platform::ExitProcSlot() = nullptr;
  EXPECT_EQ(platform::RunProgramMain([] {
              InstallExitReporter();
              platform::RaiseRunError(2);
            }),
            2);
  const std::vector<std::string> rows = Rows(8);
  // The body wrote nothing, so the reporter's opening line end leaves row 1 empty.
  EXPECT_EQ(rows[0], "");
  EXPECT_EQ(rows[1], "DOS error: file not found; file must exist");
  EXPECT_EQ(rows[6], " \xFE Report to Programmer");
  // Only the beginning is compared, since the address after "at" is not fixed.
  EXPECT_EQ(rows[7].rfind("Runtime error 2 at ", 0), 0u) << rows[7];
}

TEST(ExitReporter, AFailureWhileReportingEndsWithItsCodeAndIsNotReportedAgain) {
  // A failed directory removal left pending makes the report's first write fail.
  platform::ResetConsoleForTest();
  successor_ran = false;
  platform::ExitProcSlot() = Successor;
  EXPECT_EQ(platform::RunProgramMain([] {
              InstallExitReporter();
              platform::Write("Door text");
              platform::SetPendingIoError(5);
              platform::Halt(1);
            }),
            5);
  EXPECT_TRUE(successor_ran) << "the chain went on after the reporter";
  EXPECT_EQ(platform::ExitProcSlot(), nullptr);
  // Nothing of the report reached the screen, only the termination line after the door's text.
  const std::vector<std::string> rows = Rows(2);
  // The failed write never closed the line, so the termination line follows directly on the door's
  // text.
  EXPECT_EQ(rows[0].rfind("Door textRuntime error 5 at ", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1], "") << "the report did not run a second time";
  // Keeps the error from reaching a later test's first write.
  platform::ClearPendingIoError();
}

}  // namespace
