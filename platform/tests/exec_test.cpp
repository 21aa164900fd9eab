#include "platform/exec.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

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

// What the expansion finds is one argument each, whatever the name holds, and never an option.
TEST_F(Exec, ExpandedNamesAreOneArgumentEachAndNeverAnOption) {
  for (const char* name : {"-rf", "a b", "x*", "a?c", "abc", "$(id)"}) Put(std::string("D/") + name);
  using V = std::vector<std::string>;
  EXPECT_EQ(platform::ConvertArguments("D\\*.*"), (V{"D/$(id)", "D/-rf", "D/a b", "D/a?c", "D/abc", "D/x*"}));
  std::filesystem::current_path(root_ + "/D");
  EXPECT_EQ(platform::ConvertArguments("*.*"), (V{"$(id)", "./-rf", "a b", "a?c", "abc", "x*"}));

  Put("D/Echo.Sh", "#!/bin/sh\nprintf '%s|' \"$@\" > ../out.txt\n");
  chmod((root_ + "/D/Echo.Sh").c_str(), 0755);
  ASSERT_TRUE(platform::RunExternal("ECHO.SH", "*.*").started);
  EXPECT_EQ(Read("out.txt"), "$(id)|./-rf|a b|a?c|abc|Echo.Sh|x*|");
}

TEST_F(Exec, OnlyNamesAQuotedArgumentCarriesAsThemselvesPass) {
  for (const char* text : {"C:\\FILES\\A.ZIP", "/srv/files/- a b.zip", "/srv/x/$(id);`id`", "/srv/x/a?c"}) {
    EXPECT_TRUE(platform::PassableQuoted(text)) << text;
  }
  for (const std::string& text : {std::string("/srv/files/A\" -O.. \"X"), std::string("/srv/x\0y", 8),
                                 std::string("C:\\FILES\\*.*")}) {
    EXPECT_FALSE(platform::PassableQuoted(text)) << text;
  }
}

TEST_F(Exec, AWatchedRunIsStoppedAtItsCeiling) {
  platform::CurrentSettings().extract_limit = 1 << 20;
  platform::ExecLimits watched;
  watched.watch_writes = true;
  struct Case {
    const char* what;
    const char* script;
    bool on_screen;
    bool may_end_first;  // may finish on its own before any measurement
  };
  const Case cases[] = {
      // One file: the kernel holds it to the limit.
      {"one big file", "-c \"exec head -c 50000000 /dev/zero > big\"", false, false},
      // Many files, each below the limit: the watch sees the file system fill.
      {"many files", "-c \"i=0; while [ $i -lt 2000 ]; do head -c 65536 /dev/zero > f$i; i=$((i+1)); done\"", false, false},
      // The same while it prints a line for each: its output keeps the door busy, and the watch
      // still measures.
      {"many files, printing", "-c \"i=0; while [ $i -lt 2000 ]; do head -c 65536 /dev/zero > f$i; echo $i; i=$((i+1)); done\"", true, false},
      // A burst past the limit that may end before any measurement: measured once more at its end.
      {"a short burst", "-c \"for i in 1 2 3 4 5 6 7 8; do head -c 900000 /dev/zero > b$i; done\"", false, true},
      // The same while more space than it takes is freed outside its directory (as another
      // process would free it): the file system then has more free than at the start.
      {"a burst while space is freed",
       "-c \"rm ../freed.bin; for i in 1 2 3 4 5 6 7 8; do head -c 900000 /dev/zero > b$i; done\"", false, true},
  };
  for (const Case& c : cases) {
    if (std::string(c.script).find("freed.bin") != std::string::npos) {
      std::ofstream freed(root_ + "/freed.bin", std::ios::binary);
      const std::string block(1 << 20, 'x');
      for (int i = 0; i < 20; ++i) freed << block;
    }
    MakeDir("out");
    std::filesystem::current_path(root_ + "/out");
    platform::ExecLimits limits = watched;
    limits.on_screen = c.on_screen;
    const platform::ExecResult result = platform::RunExternal("/bin/sh", c.script, limits);
    std::filesystem::current_path(root_);
    EXPECT_TRUE(result.started) << c.what;
    EXPECT_TRUE(result.stopped_at_ceiling) << c.what;
    if (!c.may_end_first) {
      EXPECT_NE(result.status, 0) << c.what;
    }
    std::uintmax_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/out")) written += entry.file_size();
    EXPECT_LT(written, 64u << 20) << c.what;
    std::filesystem::remove_all(root_ + "/out");
  }

  // The child's file-size limit is the ceiling and it cannot raise it again; the door's own limit
  // is as it was.
  rlimit door_before{}, door_after{};
  getrlimit(RLIMIT_FSIZE, &door_before);
  for (bool on_screen : {false, true}) {
    platform::ExecLimits limits = watched;
    limits.on_screen = on_screen;
    const platform::ExecResult limited = platform::RunExternal(
        "/bin/sh", "-c \"[ $(ulimit -S -f) = $(ulimit -H -f) ] && [ $(ulimit -H -f) != unlimited ]\"", limits);
    EXPECT_EQ(limited.status, 0) << on_screen;
  }
  getrlimit(RLIMIT_FSIZE, &door_after);
  EXPECT_EQ(door_after.rlim_cur, door_before.rlim_cur);
  EXPECT_EQ(door_after.rlim_max, door_before.rlim_max);

  // Within its ceiling, a run is not disturbed, also while the file system loses more than the
  // ceiling to files outside the directory (as another writer would take it); without a watch,
  // there is no ceiling.
  MakeDir("watched");
  std::filesystem::current_path(root_ + "/watched");
  const platform::ExecResult small = platform::RunExternal(
      "/bin/sh",
      "-c \"head -c 1000 /dev/zero > small; i=0; while [ $i -lt 16 ]; do head -c 500000 /dev/zero > ../other$i; "
      "i=$((i+1)); sleep 0.03; done\"",
      watched);
  std::filesystem::current_path(root_);
  EXPECT_FALSE(small.stopped_at_ceiling);
  EXPECT_EQ(small.status, 0);
  EXPECT_EQ(std::filesystem::file_size(root_ + "/other15"), 500000u);
  const platform::ExecResult free_run = platform::RunExternal("/bin/sh", "-c \"head -c 2000000 /dev/zero > free\"");
  EXPECT_FALSE(free_run.stopped_at_ceiling);
  EXPECT_EQ(free_run.status, 0);
  EXPECT_EQ(std::filesystem::file_size(root_ + "/free"), 2000000u);
}

}  // namespace
