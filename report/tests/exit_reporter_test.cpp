#include "report/exit_reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime.h"

namespace {

TEST(ErrorMessage, GivesEachCodesTextAndTheUnknownTextOtherwise) {
  const std::string unknown = "Unknown Error: Report Address and Error Code to Programmer";
  struct Case {
    std::int16_t code;
    std::string text;
  };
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
  const std::string unknown = ErrorMessage(999);
  const std::pair<int, int> families[] = {{1, 36}, {50, 72}, {80, 80}, {82, 88}, {100, 106}, {150, 162}, {200, 214}, {300, 300}};
  int known = 0;
  for (int code = -10; code <= 400; ++code) {
    bool in_table = false;
    for (const auto& [first, last] : families) in_table = in_table || (code >= first && code <= last);
    EXPECT_EQ(ErrorMessage(static_cast<std::int16_t>(code)) != unknown, in_table) << code;
    known += in_table ? 1 : 0;
  }
  EXPECT_EQ(known, 103);
}

// The text lines that reached standard output, whatever line ends the console used.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

int exit_code_for_body = 0;
bool successor_ran = false;
void Successor() { successor_ran = true; }

std::string RunAndCapture(int code) {
  exit_code_for_body = code;
  successor_ran = false;
  platform::ExitProcSlot() = Successor;
  testing::internal::CaptureStdout();
  platform::RunProgramMain([] {
    InstallExitReporter();
    if (exit_code_for_body != 0) platform::Halt(exit_code_for_body);
  });
  return testing::internal::GetCapturedStdout();
}

TEST(ExitReporter, ZeroPrintsNothingAndTheChainGoesOn) {
  EXPECT_EQ(RunAndCapture(0), "");
  EXPECT_TRUE(successor_ran);
  EXPECT_EQ(platform::ExitProcSlot(), nullptr);
}

TEST(ExitReporter, ReportsTheCodeAndTheFiveFixedLines) {
  for (int code : {1, 2, 255, 300}) {
    const std::vector<std::string> expected = {
        "",
        ErrorMessage(static_cast<std::int16_t>(code)),
        "If you require assistance:",
        " \xFE Record this Message",
        " \xFE Record the Address listed (xxxx:yyyy)",
        " \xFE Record the Error Number",
        " \xFE Report to Programmer",
    };
    EXPECT_EQ(Lines(RunAndCapture(code)), expected) << code;
    EXPECT_TRUE(successor_ran) << code;
  }
}

TEST(ExitReporter, ExactBytesOfTheReportForTheDoorsOwnStop) {
  EXPECT_EQ(RunAndCapture(1),
            "\r\nDOS error: invalid function number; internal program error; \r\n"
            "If you require assistance:\r\n"
            " \xFE Record this Message\r\n"
            " \xFE Record the Address listed (xxxx:yyyy)\r\n"
            " \xFE Record the Error Number\r\n"
            " \xFE Report to Programmer\r\n");
}

}  // namespace
