#include "platform/exec.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "scratch.h"

namespace {

class Exec : public ScratchDir {};

TEST_F(Exec, StatusHasHowTheProgramEndedInTheHighByte) {
  struct Case {
    const char* command_line;
    std::uint16_t status;
  };
  const Case cases[] = {
      {"-c \"exit 0\"", 0x0000},
      {"-c \"exit 3\"", 0x0003},
      {"-c \"exit 300\"", 300 & 0xFF},
      {"-c \"kill -INT $$\"", 0x0100},
      {"-c \"kill -QUIT $$\"", 0x0100},
      {"-c \"kill -SEGV $$\"", 0x0200},
      {"-c \"kill -TERM $$\"", 0x0200},
  };
  for (const Case& c : cases) {
    const platform::ExecResult result = platform::RunExternal("/bin/sh", c.command_line);
    EXPECT_TRUE(result.started) << c.command_line;
    EXPECT_EQ(result.status, c.status) << c.command_line;
  }
}

void CountInterrupt(int) {}

TEST_F(Exec, TheDoorsOwnSignalHandlingIsBackAfterTheChildAndNotTheChilds) {
  struct sigaction mine {}, before {}, after {};
  mine.sa_handler = CountInterrupt;
  sigemptyset(&mine.sa_mask);
  sigaction(SIGINT, &mine, &before);
  // The child starts with the default disposition even though the door has its own handler.
  Put("check.sh", "#!/bin/sh\nkill -INT $$\nexit 9\n");
  chmod((root_ + "/check.sh").c_str(), 0755);
  const platform::ExecResult result = platform::RunExternal("CHECK.SH", "");
  sigaction(SIGINT, &before, &after);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.status, 0x0100) << "the child died of its SIGINT";
  EXPECT_EQ(after.sa_handler, CountInterrupt) << "the door's handler is restored";
}

TEST_F(Exec, AProgramThatCannotStartIsAFailureNeverStatusZero) {
  Put("notexec.sh", "#!/bin/sh\nexit 0\n");
  chmod((root_ + "/notexec.sh").c_str(), 0644);
  Put("garbage.exe", "MZ\x90\x00 not a program here");
  chmod((root_ + "/garbage.exe").c_str(), 0755);
  for (const char* program : {"NOSUCH.EXE", "/nonexistent/dir/prog", "Q:\\GSZ.EXE", "notexec.sh", "garbage.exe"}) {
    const platform::ExecResult result = platform::RunExternal(program, "");
    EXPECT_FALSE(result.started) << program;
    EXPECT_NE(result.status, 0) << program;
  }
}

TEST_F(Exec, ABareNameRunsFromTheCurrentDirectoryWithItsArguments) {
  Put("Echo.Sh", "#!/bin/sh\nprintf '%s|' \"$@\" > out.txt\n");
  chmod((root_ + "/Echo.Sh").c_str(), 0755);
  const platform::ExecResult result = platform::RunExternal("ECHO.SH", "a \"b c\"  d");
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read("out.txt"), "a|b c|d|");
}

TEST_F(Exec, ArgumentsArePathConvertedAndWildcardsExpanded) {
  platform::CurrentSettings().drives['C'] = root_;
  Put("files/A.zip");
  Put("TEMP$$.DL/b.txt");
  Put("TEMP$$.DL/A.TXT");
  Put("TEMP$$.DL/.hidden");
  MakeDir("empty");
  using V = std::vector<std::string>;
  struct Case {
    std::string line;
    V args;
  };
  const Case cases[] = {
      // The un-archiver's line, run in an empty directory: "*.*" reaches it as "*".
      {"-o C:\\FILES\\A.ZIP empty\\*.*", V{"-o", root_ + "/files/A.zip", "empty/*"}},
      {"TEMP$$.DL\\*.*", V{"TEMP$$.DL/A.TXT", "TEMP$$.DL/b.txt"}},
      {"temp$$.dl\\?.TXT", V{"TEMP$$.DL/A.TXT", "TEMP$$.DL/b.txt"}},
      {"x TEMP$$.DL\\*.ZIP", V{"x", "TEMP$$.DL/*.ZIP"}},  // no match: stays
      {"\"TEMP$$.DL\\*.*\"", V{"TEMP$$.DL/*"}},             // quoted: not expanded
      {"port 1 sz", V{"port", "1", "sz"}},
      {"R:\\X.ZIP", V{"R:\\X.ZIP"}},                         // unmapped drive: as written
      {"", V{}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ConvertArguments(c.line), c.args) << c.line;

  std::filesystem::current_path(root_ + "/empty");
  EXPECT_EQ(platform::ConvertArguments("-o C:\\FILES\\A.ZIP *.*"), (V{"-o", root_ + "/files/A.zip", "*"}));
  std::filesystem::current_path(root_ + "/TEMP$$.DL");
  EXPECT_EQ(platform::ConvertArguments("*.*"), (V{"A.TXT", "b.txt"}));
}

}  // namespace
