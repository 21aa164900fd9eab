// The download's arithmetic and file handling: the ratio rule, sizes, erasing, copying.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "delivery/download.h"
#include "delivery/marking.h"
#include "delivery/tests/scratch.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "session/door.h"
#include "tests/support/run_error.h"

namespace {

using namespace delivery_test;

// One visit and one file for the ratio rule. The two _k fields count kilobytes while file_size
// counts bytes, so 10240 there adds 10 to downloaded_k.
struct RatioCase {
  const char* what;
  std::uint8_t remote;
  std::int16_t file_level;
  std::uint8_t ratio;
  std::int32_t uploaded_k;
  std::int32_t downloaded_k;
  std::int16_t cost_factor;
  std::uint32_t file_size;  // bytes of the one file sent
  bool allowed;
};

// The rows follow (downloaded + size in K * (cost factor div 10)) div uploaded, refused when above
// the ratio. In the first row (100 + 10) div 50 is 2, which is not above 2; with 140 downloaded it
// is 3 and refused. The divisions drop their remainders, so factors 0 to 9 weigh nothing.
const RatioCase kRatioCases[] = {
    {"110 div 50 is 2, within a ratio of 2", 1, 10, 2, 50, 100, 10, 10240, true},
    {"150 div 50 is 3, beyond a ratio of 2", 1, 10, 2, 50, 140, 10, 10240, false},
    {"a cost factor of 15 weighs like 10", 1, 10, 2, 50, 140, 15, 10240, false},
    {"cost factor 9 weighs nothing", 1, 10, 2, 50, 100, 9, 10 * 1024 * 1024, true},
    {"cost factor 0 weighs nothing", 1, 10, 2, 50, 100, 0, 10 * 1024 * 1024, true},
    {"weightless, but already beyond the ratio", 1, 10, 2, 50, 150, 5, 0, false},
    {"uploaded 0 divides by 1: 3 > 2", 1, 10, 2, 0, 3, 10, 0, false},
    {"uploaded 0 divides by 1: 2 is not > 2", 1, 10, 2, 0, 1, 10, 1024, true},
    {"file level 255 skips the check", 1, 255, 1, 1, 1000000, 10, 1000000, true},
    {"file level 254 is checked", 1, 254, 1, 1, 1000000, 10, 1000000, false},
    {"ratio 0 skips the check", 1, 10, 0, 1, 1000000, 10, 1000000, true},
    {"a local visit skips the check", 0, 10, 1, 1, 1000000, 10, 1000000, true},
    // In 32 bits 2 * 1.1 GB wraps to a negative weight and would let the file through.
    {"no 32-bit wrap of a heavy file", 1, 10, 255, 1000, 0, 20, 1'100'000'000, false},
    {"no wrap near the 32-bit size limit", 1, 10, 100, 1000, 0, 327, 4'000'000'000u, false},
    {"a large file within a large allowance", 1, 10, 255, 100000, 0, 20, 2'000'000'000u, true},
};

class DeliveryFiles : public ::testing::Test {
 protected:
  // A remote caller is the starting point because a local visit skips the ratio check, and the big
  // batch test below relies on this without setting it again.
  void SetUp() override {
    Door().config.caller.remote_caller = 1;
    Door().config.caller.uses_colour = 0;
  }
  ScratchDir scratch_;
};

TEST_F(DeliveryFiles, RatioRuleAllowsOrRefuses) {
  for (const RatioCase& c : kRatioCases) {
    // Each row starts from an empty directory, so nothing left by the row before can add to the
    // size.
    fs::remove_all("TEMP$$.$$");
    fs::create_directories("TEMP$$.$$");
    // A sparse file gives the directory entry its size without writing the bytes.
    { std::ofstream("TEMP$$.$$/FILE.BIN"); }
    fs::resize_file("TEMP$$.$$/FILE.BIN", c.file_size);
    Door().config.caller.remote_caller = c.remote;
    Door().user.file_level = c.file_level;
    Door().user.ratio = c.ratio;
    Door().user.uploaded_k = c.uploaded_k;
    Door().user.downloaded_k = c.downloaded_k;
    FileAreaRecord area;
    area.cost_factor = c.cost_factor;
    // Files are set up with the host's slashes, but the code under test gets the DOS form with a
    // backslash.
    EXPECT_EQ(RatioAllows("TEMP$$.$$\\FILE.BIN", area), c.allowed) << c.what;
  }
}

TEST_F(DeliveryFiles, TotalSizeAddsEveryEntryButDotNames) {
  PutFile("TEMP$$.DL/A.TXT", std::string(600, 'a'));
  PutFile("TEMP$$.DL/B.TXT", std::string(600, 'b'));
  PutFile("TEMP$$.DL/C", std::string(600, 'c'));
  // The 5000 bytes of the dot name must stay out of the sum: three members of 600 make 1800. C
  // shows that *.* also matches a name without an extension.
  PutFile("TEMP$$.DL/.HIDDEN", std::string(5000, 'h'));
  EXPECT_EQ(TotalSize("TEMP$$.DL\\*.*"), 1800u);
  EXPECT_EQ(TotalSize("TEMP$$.DL\\A.TXT"), 600u);
  // A pattern without a match and a directory that does not exist both count as 0 bytes rather
  // than raising an error.
  EXPECT_EQ(TotalSize("TEMP$$.DL\\NONE.*"), 0u);
  EXPECT_EQ(TotalSize("NODIR\\*.*"), 0u);
}

// Sizes are added in 64 bits: a batch of two members of 2 GiB is 4 GiB, not 0, and a member past
// 4 GiB counts whole. The ratio rule weighs all of it.
TEST_F(DeliveryFiles, BigBatchesAreAddedAndWeighedWithoutWrapping) {
  fs::create_directories("TEMP$$.DL");
  for (const char* name : {"TEMP$$.DL/A.BIN", "TEMP$$.DL/B.BIN"}) {
    std::ofstream{name};
    fs::resize_file(name, std::uint64_t{2} << 30);
  }
  EXPECT_EQ(TotalSize("TEMP$$.DL\\*.*"), std::uint64_t{4} << 30);
  Door().user.file_level = 10;
  // 4 GiB is 4,194,304 K, and 16448 * 255 is 4,194,240, so the quotient is exactly 255. Ratios 254
  // and 255 then stand on either side of the limit.
  Door().user.uploaded_k = 16448;  // 4,194,304 K divided by it is 255
  Door().user.downloaded_k = 0;
  FileAreaRecord area;
  area.cost_factor = 10;
  Door().user.ratio = 254;  // wrapped to 0 bytes, the batch would weigh nothing and pass
  EXPECT_FALSE(RatioAllows("TEMP$$.DL\\*.*", area));
  Door().user.ratio = 255;
  EXPECT_TRUE(RatioAllows("TEMP$$.DL\\*.*", area));

  // A single member beyond 32 bits is tested apart from the sum, since an entry's own size could
  // be cut before the adding starts.
  fs::resize_file("TEMP$$.DL/A.BIN", std::uint64_t{5} << 30);
  EXPECT_EQ(TotalSize("TEMP$$.DL\\A.BIN"), std::uint64_t{5} << 30) << "not clamped at 4 GiB";
}

TEST_F(DeliveryFiles, DeleteFilesErasesMatchesAndKeepsDirectories) {
  PutFile("TEMP$$.$$/5.ZIP", "zip");
  PutFile("TEMP$$.$$/KEEP.TXT", "keep");
  // The directory's name matches *.ZIP on purpose, so only its being a directory can save it.
  fs::create_directories("TEMP$$.$$/SUB.ZIP");
  DeleteFiles("TEMP$$.$$\\*.ZIP");
  EXPECT_FALSE(fs::exists("TEMP$$.$$/5.ZIP"));
  EXPECT_TRUE(fs::exists("TEMP$$.$$/KEEP.TXT"));
  EXPECT_TRUE(fs::is_directory("TEMP$$.$$/SUB.ZIP"));
  DeleteFiles("TEMP$$.$$\\NONE.ZIP");  // nothing found: nothing to do
}

TEST(DeliveryText, DirOfAndNumbers) {
  // The directory part runs through the last backslash, or through the colon when no backslash
  // follows, and keeps that separator so a file name can be appended directly. A bare name gives
  // an empty text.
  const std::pair<const char*, const char*> dir_cases[] = {
      {"TEMP$$.DL\\*.*", "TEMP$$.DL\\"}, {".\\TEMP$$.$$\\A.TXT", ".\\TEMP$$.$$\\"},
      {"C:FOO.TXT", "C:"},             {"C:\\BBS\\X", "C:\\BBS\\"},
      {"FOO.TXT", ""},                 {"", ""},
  };
  for (const auto& [path, dir] : dir_cases) EXPECT_EQ(DirOf(path), dir) << path;
  EXPECT_EQ(LongToText(0), "0");
  EXPECT_EQ(LongToText(5), "5");
  EXPECT_EQ(LongToText(-42), "-42");
  EXPECT_EQ(LongToText(2147483647), "2147483647");
  EXPECT_EQ(ByteToText(2), "2");
  EXPECT_EQ(ByteToText(255), "255");
}

// The 99 in the last field must be dropped, not rounded up: the expected result is 5 and not 6.
platform::TimeOfDay AtFiveSeconds() { return {0, 0, 5, 99}; }
platform::TimeOfDay AtQuarterToTwo() { return {13, 45, 0, 0}; }
platform::TimeOfDay JustBeforeMidnight() { return {23, 59, 59, 99}; }

TEST(DeliveryText, SecondsNowCountsFromMidnight) {
  // 13:45 is 13 * 3600 + 45 * 60 = 49500 seconds, and the last second of the day is 86399, so the
  // result stays below 86400.
  const std::pair<platform::ClockFn, std::int32_t> cases[] = {
      {AtFiveSeconds, 5}, {AtQuarterToTwo, 13 * 3600 + 45 * 60}, {JustBeforeMidnight, 86399}};
  for (const auto& [clock, seconds] : cases) {
    platform::SetClockForTest(clock);
    EXPECT_EQ(SecondsNow(), seconds);
  }
  platform::SetClockForTest(nullptr);
}

TEST_F(DeliveryFiles, CopyFileCopiesExactly) {
  // The sizes stand around multiples of 16384: one byte short, exactly one, exactly two, and two
  // with a rest of 7232. They only grow, so no round meets a longer copy left by the one before;
  // the next test covers that case.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16383}, std::size_t{16384},
                           std::size_t{32768}, std::size_t{40000}}) {
    PutFile("TEMP$$.$$/M.BIN", Pattern(size));
    fs::create_directories("TEMP$$.DL");
    CopyFile("TEMP$$.$$\\M.BIN", "TEMP$$.DL\\M.BIN");
    EXPECT_EQ(GetFile("TEMP$$.DL/M.BIN"), Pattern(size)) << size;
  }
}

TEST_F(DeliveryFiles, CopyFileReplacesALongerDestination) {
  PutFile("TEMP$$.$$/M.BIN", "short");
  // If the old content were not cut off, 49995 of these characters would still follow the five new
  // ones.
  PutFile("TEMP$$.DL/M.BIN", std::string(50000, 'x'));
  CopyFile("TEMP$$.$$\\M.BIN", "TEMP$$.DL\\M.BIN");
  EXPECT_EQ(GetFile("TEMP$$.DL/M.BIN"), "short");
}

TEST_F(DeliveryFiles, CopyFileReadsAReadOnlyMember) {
  PutFile("TEMP$$.$$/RO.TXT", "read only");
  // Without write permission, opening the source for reading and writing would fail for an
  // ordinary user; the copy has to ask for reading only.
  fs::permissions("TEMP$$.$$/RO.TXT", fs::perms::owner_read | fs::perms::group_read);
  fs::create_directories("TEMP$$.DL");
  CopyFile("TEMP$$.$$\\RO.TXT", "TEMP$$.DL\\RO.TXT");
  EXPECT_EQ(GetFile("TEMP$$.DL/RO.TXT"), "read only");
}

using test_support::RunErrorOf;

TEST_F(DeliveryFiles, CopyFileFailuresAreRunTimeErrors) {
  PutFile("TEMP$$.$$/BIG.BIN", Pattern(40000));
  // A full device: the write fails with "disk full".
  EXPECT_EQ(RunErrorOf([] { CopyFile("TEMP$$.$$\\BIG.BIN", "/dev/full"); }), 101);
  // A missing source must come out as run-time error 2, file not found.
  EXPECT_EQ(RunErrorOf([] { CopyFile("TEMP$$.$$\\NONE.BIN", "TEMP$$.DL\\NONE.BIN"); }), 2);
  fs::create_directories("TEMP$$.$$/SUB");
  // For a directory as the source only some error is required; the test leaves its number open.
  EXPECT_NE(RunErrorOf([] { CopyFile("TEMP$$.$$\\SUB", "TEMP$$.DL\\SUB"); }), 0);
}

}  // namespace
