// Recognising an archive by its leading bytes, and the extraction's run of the un-archiver.
#include "archive/extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/tests/archive_scratch.h"
#include "platform/crt.h"
#include "platform/exec.h"
#include "platform/runtime.h"
#include "platform/testing.h"

namespace {

using archive_test::GetFile;
using archive_test::PutFile;
using archive_test::ScratchDir;
namespace fs = std::filesystem;

// What the extraction did, in order, through the hooks it was handed.
struct RunLog {
  // One string per hook call, in call order. Tests compare the whole vector, so a missing, extra
  // or swapped call makes them fail.
  std::vector<std::string> events;
  std::string program, command_line;
  // Taken while the runner is active, because the extraction is back in the starting directory by
  // the time it returns.
  fs::path run_directory;
  platform::ExecResult result;
  bool really_run = false;  // run the program instead of only recording it
  int unsafe_seen_after = 0;
};
// The hooks have no parameter that could carry a log, so they share this one. It outlives a single
// test, and a test that reads it must call ResetLog first or it sees events left by an earlier
// one.
RunLog& Log() {
  static RunLog log;
  return log;
}
void ResetLog(bool really_run = false) {
  Log() = RunLog{};
  Log().really_run = really_run;
}
void RecordNotice(const std::string& extension) { Log().events.push_back("notice " + extension); }
void RecordBefore() { Log().events.push_back("before"); }
// Counts what the hook after would find that is neither a file nor a directory.
void RecordAfter() {
  Log().events.push_back("after");
  std::error_code error;
  // Walks ".", so the count means something only if the hook runs with the extraction directory
  // current. With the error_code forms a failure yields the end iterator, which ends the walk
  // instead of throwing.
  for (auto it = fs::recursive_directory_iterator(".", error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // symlink_status looks at the link itself; status would follow it and take a link to a regular
    // file for a file.
    const fs::file_status status = it->symlink_status();
    if (!fs::is_regular_file(status) && !fs::is_directory(status)) ++Log().unsafe_seen_after;
  }
}
std::uint16_t RecordRunner(const std::string& program, const std::string& command_line) {
  RunLog& log = Log();
  log.events.push_back("run");
  log.program = program;
  log.command_line = command_line;
  log.run_directory = fs::current_path();
  if (log.really_run) log.result = platform::RunExternal(program, command_line);
  return log.result.status;
}

void LoadConfig(const std::string& text) {
  ArchiveStartup();
  PutFile("archive.cfg", text);
  LoadArchiverConfig("archive.cfg");
}

struct Outcome {
  bool ok = false;
  std::uint8_t self_extracting = 0;
  std::string failure_text;
};
Outcome Extract(const std::string& archive_path) {
  Outcome outcome;
  // Both outputs start with values that no test expects, so a pass shows that ExtractArchive set
  // them itself: the text to "" on success, the number to 0 without a match.
  outcome.failure_text = "left over from before";
  outcome.self_extracting = 7;
  outcome.ok = ExtractArchive(archive_path, RecordNotice, RecordRunner, RecordBefore, RecordAfter,
                              outcome.self_extracting, outcome.failure_text);
  return outcome;
}

// Each token brings its own leading space, so the result can be glued straight to the closing
// quote of a UN line: Zeros(2) gives " $00 $00".
std::string Zeros(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += " $00";
  return s;
}

struct RecognitionCase {
  const char* name;
  std::string config;
  std::string archive;   // the file's bytes
  std::string expected;  // the extension that unpacks it, or the failure text
  bool ok = true;
};

// "sh" stands for any program that FindOnPath finds; the runner only records the call.
const std::vector<RecognitionCase>& RecognitionCases() {
  // The signature is a row of hex bytes compared with the first twenty bytes of the file, padded
  // with zeros when it is shorter. $50 $4B is "PK". "ABCDEFGHIJ" fills positions 1 to 10, so ten
  // $00 tokens match positions 11 to 20, while a $01 at position 11 meets a zero and fails. $--
  // accepts any byte, but the $00 after it still has to match. When several entries match, the
  // last one in the config wins, however few tokens it has.
  static const std::vector<RecognitionCase> cases = {
      {"LaterOfTwoMatchingLinesWins",
       "UN: \"ONE\" \"sh\" \"\" $50 $4B\r\nUN: \"TWO\" \"sh\" \"\" $50\r\n", "PK\3\4rest", "TWO"},
      {"LaterWinsEvenWhenTheEarlierIsNarrower",
       "UN: \"TWO\" \"sh\" \"\" $50\r\nUN: \"ONE\" \"sh\" \"\" $50 $4B\r\n", "PK\3\4rest", "ONE"},
      {"TokenlessEntryLastTakesEverything",
       "UN: \"ZIP\" \"sh\" \"\" $50 $4B\r\nUN: \"ALL\" \"sh\" \"\"\r\n", "PK\3\4rest", "ALL"},
      {"TokenlessEntryFirstServesTheUnrecognised",
       "UN: \"ALL\" \"sh\" \"\"\r\nUN: \"ZIP\" \"sh\" \"\" $50 $4B\r\n", "plain text", "ALL"},
      {"TokenlessEntryFirstLeavesTheRecognisedAlone",
       "UN: \"ALL\" \"sh\" \"\"\r\nUN: \"ZIP\" \"sh\" \"\" $50 $4B\r\n", "PK\3\4rest", "ZIP"},
      {"EmptyFileIsTwentyZeros", "UN: \"NUL\" \"sh\" \"\"" + Zeros(20) + "\r\n", "", "NUL"},
      {"TenByteFileIsPaddedWithZeros",
       "UN: \"TEN\" \"sh\" \"\" $41 $42 $43 $44 $45 $46 $47 $48 $49 $4A" + Zeros(10) + "\r\n", "ABCDEFGHIJ", "TEN"},
      {"TenByteFileHoldsNothingButZerosPastItsEnd",
       "UN: \"TEN\" \"sh\" \"\" $41 $42 $43 $44 $45 $46 $47 $48 $49 $4A $01\r\n", "ABCDEFGHIJ", "Unknown Format",
       false},
      {"OpenPositionAcceptsTheZeroPastTheEnd", "UN: \"PK\" \"sh\" \"\" $50 $4B $-- $00\r\n", "PK", "PK"},
      {"OnlyTheFirstTwentyBytesCount",
       "UN: \"BIG\" \"sh\" \"\"" + Zeros(20) + "\r\n", std::string(20, '\0') + "beyond the header", "BIG"},
      {"EmptyListIsUnknownFormat", "; nothing here\r\n", "PK\3\4", "Unknown Format", false},
      {"NoMatchIsUnknownFormat", "UN: \"ZIP\" \"sh\" \"\" $50 $4B\r\n", "Rar!", "Unknown Format", false},
      {"MatchWithoutProgramIsUnknownFormat", "UN: \"ZIP\" \"\" \"-x\" $50\r\n", "PK", "Unknown Format", false},
      {"MissingUnarchiverNamesTheFormat", "UN: \"ZIP\" \"nosuchunarc\" \"\" $50\r\n", "PK",
       "Can't Find UN-ARCHIVER for: ZIP", false},
  };
  return cases;
}

void PrintTo(const RecognitionCase& c, std::ostream* out) { *out << c.name; }

class RecognitionTest : public ::testing::TestWithParam<RecognitionCase> {};

TEST_P(RecognitionTest, PicksTheEntryOrSaysWhyNot) {
  const RecognitionCase& c = GetParam();
  ScratchDir scratch;
  LoadConfig(c.config);
  PutFile("ARCHIVE.BIN", c.archive);
  ResetLog();
  const Outcome outcome = Extract("ARCHIVE.BIN");
  EXPECT_EQ(outcome.ok, c.ok);
  if (c.ok) {
    EXPECT_EQ(outcome.failure_text, "");
    EXPECT_EQ(Log().events, (std::vector<std::string>{"notice " + c.expected, "before", "run", "after"}));
  } else {
    EXPECT_EQ(outcome.failure_text, c.expected);
    // Both failure texts are settled before the first hook: even a recognised format whose program
    // is missing gives no notice.
    EXPECT_TRUE(Log().events.empty());
    EXPECT_FALSE(fs::exists("TEMP$$.$$")) << "a failed recognition creates nothing";
  }
  EXPECT_EQ(fs::current_path(), scratch.root());
}

INSTANTIATE_TEST_SUITE_P(Signatures, RecognitionTest, ::testing::ValuesIn(RecognitionCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Extraction, RunsTheUnarchiverInsideTheExtractDirWithFullPaths) {
  ScratchDir scratch;
  LoadConfig("UNSFX: \"ZIP\" \"sh\" \"-x -y\" $50 $4B\r\n");
  PutFile("files/A.ZIP", "PK\3\4");
  ResetLog();
  const Outcome outcome = Extract("files/A.ZIP");
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.self_extracting, 1);
  EXPECT_EQ(outcome.failure_text, "");
  // The un-archiver runs one level below the starting directory, where "files/A.ZIP" would no
  // longer resolve; hence the full paths checked next.
  EXPECT_EQ(Log().run_directory, scratch.root() / "TEMP$$.$$");
  EXPECT_TRUE(fs::path(Log().program).is_absolute()) << Log().program;
  EXPECT_EQ(fs::path(Log().program).filename(), "sh");
  EXPECT_EQ(Log().command_line, "-x -y \"" + (scratch.root() / "files/A.ZIP").string() + "\" *.*");
  EXPECT_EQ(fs::current_path(), scratch.root());
  // A successful extraction leaves the directory behind, so removing it is up to the caller.
  EXPECT_TRUE(fs::is_directory("TEMP$$.$$"));
}

TEST(Extraction, SelfExtractingIsZeroWithoutAMatch) {
  ScratchDir scratch;
  LoadConfig("UNSFX: \"EXE\" \"sh\" \"\" $4D $5A\r\n");
  PutFile("A.ZIP", "PK\3\4");
  ResetLog();
  const Outcome outcome = Extract("A.ZIP");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.self_extracting, 0);
}

TEST(Extraction, ExistingExtractDirIsARunTimeError) {
  ScratchDir scratch;
  LoadConfig("UN: \"ZIP\" \"sh\" \"\" $50\r\n");
  PutFile("A.ZIP", "PK");
  fs::create_directory("TEMP$$.$$");
  ResetLog();
  int code = 0;
  try {
    Extract("A.ZIP");
  } catch (const platform::RunError& error) {
    code = error.code;
  }
  EXPECT_EQ(code, 5);
  // The notice is logged but "before" is not, which places the making of the directory between the
  // two. An existing directory is refused rather than reused, so old files cannot mix with new
  // ones.
  EXPECT_EQ(Log().events, (std::vector<std::string>{"notice ZIP"}));
}

TEST(Extraction, MissingArchiveIsRunTimeError2) {
  ScratchDir scratch;
  // An entry without tokens matches any bytes, so the error can come only from the absent file,
  // not from recognition.
  LoadConfig("UN: \"ALL\" \"sh\" \"\"\r\n");
  int code = 0;
  try {
    Extract("NOSUCH.ZIP");
  } catch (const platform::RunError& error) {
    code = error.code;
  }
  EXPECT_EQ(code, 2);
}

TEST(Extraction, ReadOnlyArchiveIsRecognised) {
  ScratchDir scratch;
  LoadConfig("UN: \"ZIP\" \"sh\" \"\" $50 $4B\r\n");
  PutFile("CDROM/A.ZIP", "PK\3\4");
  fs::permissions("CDROM/A.ZIP", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Root writes through permission bits; an immutable file is read-only even for root.
  archive_test::Shell("chattr +i CDROM/A.ZIP 2>/dev/null");
  // Opening for append changes no byte. If it still succeeds, the test could not tell a read-only
  // open from a read-write one.
  if (std::ofstream("CDROM/A.ZIP", std::ios::app)) GTEST_SKIP() << "cannot make a file read-only here";
  ResetLog();
  const Outcome outcome = Extract("CDROM/A.ZIP");
  EXPECT_TRUE(outcome.ok) << outcome.failure_text;
  EXPECT_EQ(Log().events, (std::vector<std::string>{"notice ZIP", "before", "run", "after"}));
}

// A stand-in un-archiver that tells where it ran and what it got, and "unpacks" by copying.
constexpr const char* kFakeUnarchiver =
    "#!/bin/sh\n"
    "pwd > ran_in.txt\n"
    "for a in \"$@\"; do echo \"$a\"; done > args.txt\n"
    "cp \"$2\" copy.bin\n";

TEST(Extraction, UnarchiverInTheDoorsDirectoryRunsAndReachesARelativeArchive) {
  ScratchDir scratch;
  PutFile("fakeun", kFakeUnarchiver);
  fs::permissions("fakeun", fs::perms::owner_all);
  LoadConfig("UN: \"FAK\" \"fakeun\" \"-o\" $46 $41 $4B $45\r\n");
  PutFile("files/FAKE.ARC", "FAKE archive");
  ResetLog(true);
  const Outcome outcome = Extract("files/FAKE.ARC");
  ASSERT_TRUE(outcome.ok);
  EXPECT_TRUE(Log().result.started);
  EXPECT_EQ(Log().result.status, 0);
  EXPECT_EQ(GetFile("TEMP$$.$$/ran_in.txt"), (scratch.root() / "TEMP$$.$$").string() + "\n");
  // The mask handed over as *.* arrives as a single *. The script quotes "$a", so its own shell
  // cannot expand it.
  EXPECT_EQ(GetFile("TEMP$$.$$/args.txt"), "-o\n" + (scratch.root() / "files/FAKE.ARC").string() + "\n*\n");
  // "$2" is the archive because "-o" is the first argument; the script copies it from inside
  // TEMP$$.$$, which works only with a full path.
  EXPECT_EQ(GetFile("TEMP$$.$$/copy.bin"), "FAKE archive");
}

TEST(Extraction, WhatTheUnarchiverLeftIsMadeSafeBeforeTheHookAfter) {
  ScratchDir scratch;
  PutFile("fakeun",
          "#!/bin/sh\n"
          "echo member > member.txt\n"
          "ln -s /etc/passwd passwd\n"
          "mkfifo pipe\n"
          "mkdir locked && echo inner > locked/inner.txt && chmod 000 locked/inner.txt locked\n");
  fs::permissions("fakeun", fs::perms::owner_all);
  LoadConfig("UN: \"FAK\" \"fakeun\" \"\"\r\n");
  PutFile("FAKE.ARC", "anything");
  ResetLog(true);
  ASSERT_TRUE(Extract("FAKE.ARC").ok);
  EXPECT_EQ(Log().result.status, 0);
  // RecordAfter counted inside the hook, so zero means the link and the FIFO were already gone
  // when it ran, not merely by the end.
  EXPECT_EQ(Log().unsafe_seen_after, 0);
  std::vector<std::string> left;
  // This iterator throws on a directory it cannot open, so for any user but root the walk also
  // shows that "locked" was opened up again.
  for (const auto& entry : fs::recursive_directory_iterator("TEMP$$.$$")) {
    left.push_back(entry.path().lexically_relative("TEMP$$.$$").string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"locked", "locked/inner.txt", "member.txt"}));
  EXPECT_EQ(GetFile("TEMP$$.$$/locked/inner.txt"), "inner\n");
}

}  // namespace

namespace {

// The prompt leaves the cursor on row 1, so the notice first has to end that line. Its text is 32
// characters including the trailing space, and row 3 stays blank with the cursor at the start of
// row 4.
TEST(UnpackNotice, EndsTheLineThenNamesTheFormatThenAnEmptyLine) {
  platform::ResetConsoleForTest();
  platform::Write("Continue With Extraction? Yes");
  UnpackNotice("ABC");
  EXPECT_EQ(platform::ScreenRow(1).substr(0, 29), "Continue With Extraction? Yes");
  EXPECT_EQ(platform::ScreenRow(2).substr(0, 32), "Un-ABCing File, Please Wait ... ");
  EXPECT_EQ(platform::ScreenRow(3), std::string(80, ' '));
  EXPECT_EQ(platform::CursorY(), 4);
  EXPECT_EQ(platform::CursorX(), 1);
}

}  // namespace
