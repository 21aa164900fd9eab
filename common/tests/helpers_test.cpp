/*
 * Exercises the number and text helpers, the counted-string and little-endian record access, the
 * clock readings and the file searches. The text and record tests work on literals alone, while
 * the clock test puts a fixed time in place and takes it away again. The search tests share a
 * fixture that builds a scratch tree and makes its door directory current. PATH, the current
 * directory and the replaced clock belong to the whole process, so these tests must not run side
 * by side in one process.
 */
#include "common/helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "common/counted_string.h"
#include "platform/clock.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(ZeroPadNumber, PadsWithBlanksAndTurnsOnlyTheFirstIntoZero) {
  struct Case {
    std::int32_t value;
    int width;
    const char* text;
  };
  // With 7 in width 4 three blanks are added and only the first becomes a zero, hence "0  7".
  const Case cases[] = {
      {5, 2, "05"},    {12, 2, "12"},   {0, 2, "00"},     {123, 2, "123"},  // wider than the width: not cut
      {1994, 4, "1994"}, {7, 4, "0  7"}, {-5, 3, "0-5"},  {-12, 2, "-12"}, {5, 0, "5"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZeroPadNumber(c.value, c.width), c.text) << c.value << " width " << c.width;
}

TEST(TextHelpers, TrimUpperAndRepeat) {
  // A tab is not a blank here, so trimming stops at it on either side.
  EXPECT_EQ(TrimLeadingBlanks("  \tx y  "), "\tx y  ");
  EXPECT_EQ(TrimTrailingBlanks("  x y \t  "), "  x y \t");
  EXPECT_EQ(TrimLeadingBlanks("    "), "");
  EXPECT_EQ(TrimTrailingBlanks("    "), "");
  EXPECT_EQ(UpperCase("abc-XYZ \x84\xE4z"), "ABC-XYZ \x84\xE4Z") << "only a to z change";
  EXPECT_EQ(Blanks(3, 7), "    ");
  EXPECT_EQ(Blanks(7, 3), "");
  EXPECT_EQ(Blanks(0, 1000).size(), 255u);
  EXPECT_EQ(RepeatChar(0, 3, '\b'), "\b\b\b");
}

TEST(CountedStrings, FieldsAreReadAndWrittenWithTheLengthClampedToTheField) {
  // The length byte claims 200, but a field of 4 bytes has room for only 3 characters.
  std::uint8_t record[12] = {200, 'A', 'B', 'C', 'D', 'E', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ReadCountedString(record, 0, 4), "ABC") << "length byte beyond the field";
  record[0] = 2;
  EXPECT_EQ(ReadCountedString(record, 0, 6), "AB");
  WriteCountedString(record, 0, 4, "WXYZ");
  EXPECT_EQ(record[0], 3);
  // Bytes 1 to 4 are compared: the field ends after 'Y', so the 'D' in byte 4 must survive.
  EXPECT_EQ(std::string(record + 1, record + 5), "WXYD") << "cut to the field, the rest untouched";
  EXPECT_EQ(CutTo("abcdef", 3), "abc");
}

TEST(CountedStrings, LittleEndianFields) {
  std::uint8_t record[8] = {};
  WriteU16LE(record, 0, 0x1234);
  // -2 is stored as FE FF FF FF in bytes 2 to 5. The checks below read those bytes as signed and
  // unsigned 32 bits, the low half as signed 16 bits (FFFE, again -2), and the top byte alone.
  WriteI32LE(record, 2, -2);
  EXPECT_EQ(record[0], 0x34);
  EXPECT_EQ(record[1], 0x12);
  EXPECT_EQ(ReadU16LE(record, 0), 0x1234);
  EXPECT_EQ(ReadI32LE(record, 2), -2);
  EXPECT_EQ(ReadU32LE(record, 2), 0xFFFFFFFEu);
  EXPECT_EQ(ReadI16LE(record, 2), -2);
  EXPECT_EQ(ReadU8(record, 5), 0xFF);
}

platform::TimeOfDay FixedTime() { return {23, 59, 58, 99}; }

TEST(Clock, MinutesAndSecondsFromTheClock) {
  platform::SetClockForTest(FixedTime);
  EXPECT_EQ(MinutesNow(), 23 * 60 + 59);
  const ClockTime now = TimeNow();
  // Packs the three fields into one number, so a single check covers them all: 230000 + 5900 + 58.
  EXPECT_EQ(now.hour * 10000 + now.minute * 100 + now.second, 235958);
  // Without this the fixed time would stay in force for later tests in the process.
  platform::SetClockForTest(nullptr);
  EXPECT_EQ(SecondsOf(23, 59, 58), 86398);
  EXPECT_EQ(SecondsOf(-1, 0, 0), -3600);
}

class FindOnPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("orvane-path");
    root_ = scratch_->root().string();
    const char* path = std::getenv("PATH");
    // Copied into a string because a later setenv may invalidate the pointer from getenv. A null
    // pointer cannot be assigned to a string, so an unset PATH is kept as empty text.
    old_path_ = path != nullptr ? path : "";
    std::filesystem::create_directories(root_ + "/door");
    std::filesystem::create_directories(root_ + "/bin1");
    std::filesystem::create_directories(root_ + "/bin2");
    // Bare names given to the searches resolve against this directory.
    std::filesystem::current_path(root_ + "/door");
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    scratch_.reset();
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // search runs.
  void Put(const std::string& relative) { std::ofstream(root_ + "/" + relative) << "#!/bin/sh\n"; }

  std::optional<test_support::ScratchDir> scratch_;
  std::string root_, old_path_;
};

TEST_F(FindOnPathTest, CurrentDirectoryFirstThenEachPathEntryInOrder) {
  // Entries are joined with ':' here while FindOnPath splits at ';', so the expected results rely
  // on platform::GetEnvironment handing over the list in the ';' form.
  setenv("PATH", (root_ + "/bin1:" + root_ + "/bin2").c_str(), 1);
  Put("door/GSZ.EXE");
  Put("bin1/GSZ.EXE");
  std::filesystem::create_directories(root_ + "/bin1/DSZ.EXE");  // a directory is not a program
  Put("bin2/dsz.exe");
  std::filesystem::create_directories(root_ + "/door/DSZ.COM");
  struct Case {
    const char* name;
    std::string found;
  };
  // A result keeps the spelling asked for, not the one on disk: dsz.exe is reported as DSZ.EXE.
  const Case cases[] = {
      {"GSZ.EXE", "GSZ.EXE"},                       // the current directory's, returned bare
      {"DSZ.EXE", root_ + "/bin2\\DSZ.EXE"},        // past bin1's directory, matched ignoring case
      {"DSZ.COM", ""},                              // only a directory of that name
      {"NOSUCH.EXE", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FindOnPath(c.name), c.found) << c.name;
}

TEST_F(FindOnPathTest, AProgramPutInAnEarlierDirectoryIsFoundAtTheNextLookUp) {
  // bin1 is listed twice on purpose: the repeat is skipped and bin2 must still be reached.
  setenv("PATH", (root_ + "/bin1:" + root_ + "/bin1:" + root_ + "/bin2").c_str(), 1);
  Put("bin2/UNZIP");
  EXPECT_EQ(FindOnPath("UNZIP"), root_ + "/bin2\\UNZIP");
  // Once the directories have not changed for a while, what they hold may be known without a new
  // read; a name made in one of them is still seen.
  auto settled = [&](const std::string& dir) {
    struct stat info {};
    stat((root_ + "/" + dir).c_str(), &info);
    // Times are in whole seconds: a directory changed at second 100 counts as settled from second
    // 103.
    return std::max(info.st_mtime, info.st_ctime) + 2 < std::time(nullptr);
  };
  while (!settled("door") || !settled("bin1")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(FindOnPath("UNZIP"), root_ + "/bin2\\UNZIP");
  // Asked twice, so that an answer drawn from remembered directory contents is checked too.
  EXPECT_EQ(FindOnPath("UNZIP"), root_ + "/bin2\\UNZIP");
  Put("bin1/unzip");
  EXPECT_EQ(FindOnPath("UNZIP"), root_ + "/bin1\\UNZIP");
  // The current directory comes before PATH, so this file now wins over the one in bin1.
  Put("door/Unzip");
  EXPECT_EQ(FindOnPath("UNZIP"), "UNZIP");
}

TEST_F(FindOnPathTest, NoBackslashIsAddedAfterABackslashOrAColon) {
  Put("bin2/PKZIP.EXE");
  setenv("PATH", (root_ + "/bin2\\").c_str(), 1);
  EXPECT_EQ(FindOnPath("PKZIP.EXE"), root_ + "/bin2\\PKZIP.EXE");
  // With an empty PATH only the current directory is left, and the file is in bin2.
  setenv("PATH", "", 1);
  EXPECT_EQ(FindOnPath("PKZIP.EXE"), "");
}

TEST_F(FindOnPathTest, FileExistsIsFalseOnlyWhenTheSearchFindsNothing) {
  Put("door/A.TXT");
  std::filesystem::create_directories(root_ + "/door/SUB");
  // 63 includes the directory attribute (16) and 47 is the same mask without it, which is why SUB
  // is found with 63 but not with 47.
  EXPECT_TRUE(FileExists("a.txt", 63));
  EXPECT_TRUE(FileExists("*.TXT", 47));
  EXPECT_TRUE(FileExists("SUB", 63));
  EXPECT_FALSE(FileExists("SUB", 47));
  EXPECT_FALSE(FileExists("B.TXT", 63));
  EXPECT_FALSE(FileExists("NODIR\\A.TXT", 63));
}

}  // namespace
