// Running the un-archivers and the packer: what the caller sees, the wait after a failure, and
// what counts as a failure.
#include "archive/runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archiver_config.h"
#include "archive/tests/archive_scratch.h"
#include "common/helpers.h"
#include "console/input.h"
#include "platform/crt.h"
#include "platform/exec.h"
#include "platform/testing.h"

namespace {

using archive_test::HaveTool;
using archive_test::PutFile;
using archive_test::ScratchDir;
using archive_test::Shell;
namespace fs = std::filesystem;

constexpr const char* kReport = "Report this error to sysop and press enter to continue";

// Setting the owner's permissions is what makes the script startable; NotExecutableCountsAsFailed
// uses PutFile alone to leave that step out.
void PutProgram(const std::string& name, const std::string& body) {
  PutFile(name, "#!/bin/sh\n" + body + "\n");
  fs::permissions(name, fs::perms::owner_all);
}

std::string Row(int y) { return TrimTrailingBlanks(platform::ScreenRow(y)); }

// The colour mode belongs to the shared console, not to the fixture, so SetUp saves it and
// TearDown puts it back for the tests that follow. GoogleTest destroys scratch_ only after
// TearDown.
class RunProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetConsoleForTest();
    saved_colour_ = Console().colour_mode;
  }
  void TearDown() override { Console().colour_mode = saved_colour_; }
  ScratchDir scratch_;
  bool saved_colour_ = true;
};

TEST_F(RunProgramTest, EchoLineInColourIsABlueBarToColumn79) {
  PutProgram("exit3", "exit 3");
  Console().colour_mode = true;
  // The Enter is queued before the call: exit code 3 makes RunProgram wait for a line, and this
  // thread could not type one while it is inside the call.
  platform::FeedKeys("\r");
  RunProgram("exit3", "-a b");
  EXPECT_EQ(Row(1), " $ exit3 -a b");
  for (int x = 1; x <= 3; ++x) EXPECT_EQ(platform::ScreenCell(x, 1).attr, 0x1E) << x;  // yellow on blue
  // The text " $ exit3 -a b" ends in column 13, so columns 14 to 79 are blanks that Row trims
  // away; only their attributes show how far the bar reaches.
  for (int x = 4; x <= 79; ++x) EXPECT_EQ(platform::ScreenCell(x, 1).attr, 0x1F) << x;  // white on blue
  // The mask 0x70 keeps the background bits: 0x1F gives 0x10 for blue, and 0 means black whatever
  // the text colour is.
  EXPECT_EQ(platform::ScreenCell(80, 1).attr & 0x70, 0) << "the bar stops at column 79";
  EXPECT_EQ(platform::ScreenCell(1, 2).attr & 0x70, 0) << "black again after the bar";
}

TEST_F(RunProgramTest, EchoLineWithoutColourIsPlain) {
  PutProgram("exit3", "exit 3");
  Console().colour_mode = false;
  platform::FeedKeys("\r");
  RunProgram("exit3", "-a b");
  EXPECT_EQ(Row(1), " $ exit3 -a b");
  for (int x = 1; x <= 80; ++x) EXPECT_EQ(platform::ScreenCell(x, 1).attr, platform::kNormalAttr) << x;
}

// The status holds how the program ended in its high byte and the exit code in its low byte, and
// err_line is the same two bytes in decimal. Exit 4 is 0x0004, "ErrHi: 0 ErrLo: 4"; a program
// stopped by SIGINT is 0x0100, "ErrHi: 1 ErrLo: 0". A new case has to keep the two fields in step.
struct FailureCase {
  const char* name;
  const char* program;  // "" for one that does not exist
  const char* printed;  // the line it prints, "" for none
  const char* err_line;
  std::uint16_t status;
};
// GoogleTest finds this by argument lookup and shows the case's name in messages instead of the
// bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class RunProgramFailureTest : public RunProgramTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunProgramFailureTest, ReportsTheStatusAndWaitsForEnter) {
  const FailureCase& c = GetParam();
  // The rows are gathered in screen order from row 1. PrintsThenExits, for example, expects five:
  // the command, "printed", the ErrHi line, the report and the echo of the typed line.
  std::vector<std::string> expected = {" $ fails x"};
  if (*c.program != '\0') {
    PutProgram("fails", c.program);
  } else {
    expected.push_back("Could not start fails");
  }
  if (*c.printed != '\0') expected.push_back(c.printed);
  expected.push_back(c.err_line);
  expected.push_back(kReport);
  expected.push_back("typed");
  for (bool colour : {true, false}) {
    // Each pass starts from a fresh console, so the same expected rows hold for both colour modes.
    platform::ResetConsoleForTest();
    Console().colour_mode = colour;
    // The wait takes a whole line; what follows it stays for the door.
    platform::FeedKeys("typed\rQ");
    EXPECT_EQ(RunProgram("fails", "x"), c.status);
    std::vector<std::string> rows;
    for (int y = 1; y <= static_cast<int>(expected.size()); ++y) rows.push_back(Row(y));
    EXPECT_EQ(rows, expected) << "colour " << colour;
    EXPECT_EQ(platform::ReadKey(), 'Q') << "exactly one line is read";
  }
}

// The kill cases signal the script's own shell, and the sleep after it keeps the script from
// ending normally first. The lambda turns each name into part of the test's name, so names must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Statuses, RunProgramFailureTest,
    ::testing::Values(FailureCase{"ExitCode3", "exit 3", "", "ErrHi: 0 ErrLo: 3", 0x0003},
                      // What it prints comes below the command line, and the report below that.
                      FailureCase{"PrintsThenExits", "echo printed; exit 4", "printed", "ErrHi: 0 ErrLo: 4", 0x0004},
                      FailureCase{"StoppedBySigint", "kill -INT $$; sleep 5", "", "ErrHi: 1 ErrLo: 0", 0x0100},
                      FailureCase{"KilledBySignal", "kill -TERM $$; sleep 5", "", "ErrHi: 2 ErrLo: 0", 0x0200},
                      // A program that never ran counts as failed; the exit code is why (file not found).
                      FailureCase{"CannotBeStarted", "", "", "ErrHi: 0 ErrLo: 2", 0x0002}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunProgramTest, NotExecutableCountsAsFailed) {
  PutFile("plainfile", "not a program");
  Console().colour_mode = false;
  platform::FeedKeys("\r");
  EXPECT_NE(RunProgram("plainfile", ""), 0);
  EXPECT_EQ(Row(2), "Could not start plainfile");
}

TEST_F(RunProgramTest, SuccessClearsTheScreenOnlyInColour) {
  PutProgram("works", "exit 0");
  for (bool colour : {true, false}) {
    platform::ResetConsoleForTest();
    Console().colour_mode = colour;
    platform::WriteLn("before the run");
    // No Enter is queued, only a key that must still be there after the call.
    platform::FeedKeys("Q");
    EXPECT_EQ(RunProgram("works", "y"), 0);
    if (colour) {
      EXPECT_EQ(Row(1), "");
      EXPECT_EQ(Row(2), "");
      EXPECT_EQ(platform::CursorY(), 2);
    } else {
      EXPECT_EQ(Row(1), "before the run");
      EXPECT_EQ(Row(2), " $ works y");
      // The command stands on row 2 below the earlier line, and the cursor ends two rows further
      // down; in colour it ends on row 2 of the cleared screen.
      EXPECT_EQ(platform::CursorY(), 4);
    }
    EXPECT_EQ(platform::ReadKey(), 'Q') << "no wait after a success";
  }
}

// RunPacker with a runner that only records.
struct PackerLog {
  std::vector<std::string> events;
  std::string program, command_line;
  std::uint16_t status = 0;
  bool really_run = false;
};
// Before, After and Runner are plain functions with no object to write to, so they share this one
// log. It outlives a test, which is why a fresh PackerLog is assigned ahead of each RunPacker
// call.
PackerLog& Log() {
  static PackerLog log;
  return log;
}
void Before() { Log().events.push_back("before"); }
void After() { Log().events.push_back("after"); }
std::uint16_t Runner(const std::string& program, const std::string& command_line) {
  Log().events.push_back("run");
  Log().program = program;
  Log().command_line = command_line;
  // With really_run set the command is carried out and its own status returned; otherwise the
  // status prepared in the log decides the outcome.
  if (Log().really_run) return platform::RunExternal(program, command_line).status;
  return Log().status;
}

void SetPacker(const std::string& extension, const std::string& program, const std::string& parameters) {
  ArchiveStartup();
  // Assigned after ArchiveStartup, so that the test's values are the ones in force whatever the
  // startup puts there.
  PackerSettings() = PackerSettingsRecord{extension, program, parameters};
}

TEST(RunPacker, NotFoundNamesTheProgramAndRunsNothing) {
  ScratchDir scratch;
  const struct {
    const char* program;
    const char* text;
  } cases[] = {{"", "Could not find  in PATH"}, {"nosuchpacker", "Could not find nosuchpacker in PATH"}};
  for (const auto& c : cases) {
    SetPacker("ZIP", c.program, "-q");
    Log() = PackerLog{};
    // The old text shows that a failure replaces it; the last test checks that a success leaves it
    // alone.
    std::string failure = "left";
    EXPECT_FALSE(RunPacker("TEMP$$.$$\\5", "TEMP$$.$$\\A.TXT", Runner, Before, After, failure));
    EXPECT_EQ(failure, c.text);
    EXPECT_TRUE(Log().events.empty());
  }
}

TEST(RunPacker, FailingPackerIsDeviceErrorOrLowMem) {
  ScratchDir scratch;
  // The script only has to be found by the lookup. Runner does not start it here, and the failure
  // comes from the status 0x0001 in the log.
  PutProgram("mypack", "exit 1");
  SetPacker("ZIP", "mypack", "-q -j");
  Log() = PackerLog{};
  Log().status = 0x0001;
  std::string failure;
  EXPECT_FALSE(RunPacker("TEMP$$.$$\\5", "TEMP$$.$$\\A.TXT", Runner, Before, After, failure));
  EXPECT_EQ(failure, "Device Error or Low Mem");
  EXPECT_EQ(Log().events, (std::vector<std::string>{"before", "run", "after"}));
  // Found in the current directory: started by its bare name.
  EXPECT_EQ(Log().program, "mypack");
  // The parameters come first, then the archive name without an extension, then the members, with
  // one blank between them.
  EXPECT_EQ(Log().command_line, "-q -j TEMP$$.$$\\5 TEMP$$.$$\\A.TXT");
}

TEST(RunPacker, SampleZipLineMakesTheArchiveTheDownloadLooksFor) {
  if (!HaveTool("zip") || !HaveTool("unzip")) GTEST_SKIP() << "zip and unzip make and read the archive";
  ScratchDir scratch;
  fs::copy_file(archive_test::SourceDir() / "archive.cfg", "archive.cfg");
  ArchiveStartup();
  LoadArchiverConfig("archive.cfg");
  PutFile("TEMP$$.$$/READ.ME", "member");
  PutFile("TEMP$$.$$/sub/B.TXT", "nested");
  Log() = PackerLog{};
  Log().really_run = true;
  std::string failure = "unchanged";
  ASSERT_TRUE(RunPacker("TEMP$$.$$\\5", "TEMP$$.$$\\READ.ME TEMP$$.$$\\sub\\B.TXT", Runner, Before, After, failure));
  EXPECT_EQ(failure, "unchanged");
  // The door names the result by the packer's extension; the lookup ignores letter case.
  EXPECT_TRUE(FileExists("TEMP$$.$$\\5." + GetPackerExtension(), 47));
  // The single quotes matter: without them the shell would replace each $$ with its process
  // number. The name is in lower case because zip itself adds ".zip" to a name that has no
  // extension.
  EXPECT_TRUE(Shell("unzip -Z1 'TEMP$$.$$/5.zip' > listing.txt"));
  EXPECT_EQ(archive_test::GetFile("listing.txt"), "READ.ME\nB.TXT\n") << "members without their directory";
}

}  // namespace
