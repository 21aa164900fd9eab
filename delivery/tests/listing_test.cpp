// The archive listing on the screen: columns, pages, colours, and the paging prompt.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "delivery/listing.h"
#include "delivery/tests/screen_fixture.h"
#include "platform/dirsearch.h"

namespace {

using namespace delivery_test;

// Fills the work directory with small members, runs the listing and compares the screen cell by
// cell and row by row. The layout behind the numbers is a rule on the first row, then two entries
// to a line, 23 lines to a page and the paging prompt beneath. Keys for the prompt must be queued
// before ListArchive is called, since it runs to its end in one call. The screen and the door's
// state are shared, so loops reset them each round.
const std::string kRule79 = std::string(76, '\xC4');

std::string MemberName(int i) {
  char name[16];
  // Three digits with leading zeros make the order by name the same as the order by number, up to
  // the 300 members used here.
  std::snprintf(name, sizeof name, "F%03d.TXT", i);
  return name;
}

void MakeMembers(int count) {
  fs::create_directories("TEMP$$.$$");
  for (int i = 1; i <= count; ++i) PutFile(fs::path("TEMP$$.$$") / MemberName(i), "x");
}

// The expected time comes from the file's own directory entry, so the tests don't depend on when
// they run. FormatFileTime itself is checked against fixed dates below.
std::string TimeOf(const std::string& member) {
  platform::DirSearch search;
  platform::SearchRec entry;
  EXPECT_EQ(platform::FindFirst("TEMP$$.$$\\" + member, 63, search, entry), 0);
  return FormatFileTime(entry);
}

using ListingTest = ScreenTest;

TEST_F(ListingTest, FormatsTimeWithFourDigitYearAndTwoDigitFields) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* text;
  };
  const Case cases[] = {
      {2005, 3, 7, 4, 5, 6, "2005-03-07 04:05:06"},
      {1980, 1, 1, 0, 0, 0, "1980-01-01 00:00:00"},
      {2026, 12, 31, 23, 59, 58, "2026-12-31 23:59:58"},
  };
  for (const Case& c : cases) {
    platform::SearchRec entry;
    // The date fills the high word and the time the low one. For 2005-03-07 04:05:06 the date is
    // 25 * 512 + 3 * 32 + 7 = 12903 and the time 4 * 2048 + 5 * 32 + 3 = 8355. Seconds are stored
    // halved, so the cases use even ones.
    entry.time = (static_cast<std::uint32_t>((c.year - 1980) << 9 | c.month << 5 | c.day) << 16) |
                 static_cast<std::uint32_t>(c.hour << 11 | c.minute << 5 | c.second / 2);
    EXPECT_EQ(FormatFileTime(entry), c.text);
  }
}

TEST_F(ListingTest, RuleHasFourColouredQuarters) {
  ResetCaller(false);  // the rule is coloured for every caller
  // A quarter is the width divided by four and rounded down: 50 gives 12, so 48 cells are drawn
  // and the cursor stops at column 49 on the same row.
  DrawRule(50);
  const int colours[] = {1, 9, 7, 15};
  for (int quarter = 0; quarter < 4; ++quarter) {
    for (int i = 1; i <= 12; ++i) {
      EXPECT_EQ(platform::ScreenCell(quarter * 12 + i, 1), (platform::Cell{0xC4, static_cast<std::uint8_t>(colours[quarter])}));
    }
  }
  EXPECT_EQ(platform::ScreenCell(49, 1).glyph, ' ');
  EXPECT_EQ(platform::CursorX(), 49);
}

TEST_F(ListingTest, EmptyExtractionShowsTheRuleAndThreeLineEnds) {
  fs::create_directories("TEMP$$.$$");
  ListArchive();
  // The listing's rule is 76 characters long, four quarters of 19, as 79 / 4 rounds down to 19.
  EXPECT_EQ(Trimmed(1), kRule79);
  for (int y = 2; y <= 25; ++y) EXPECT_EQ(Trimmed(y), "") << y;
  EXPECT_EQ(platform::CursorY(), 4);
  EXPECT_EQ(platform::CursorX(), 1);
}

TEST_F(ListingTest, MemberLineHasNameSizeAndTimeInTwoColumns) {
  fs::create_directories("TEMP$$.$$");
  PutFile("TEMP$$.$$/README.TXT", std::string(1234, 'r'));
  PutFile("TEMP$$.$$/X", "");
  PutFile("TEMP$$.$$/.HIDDEN", "h");
  ListArchive();
  const std::string left = "README.TXT     1234 " + TimeOf("README.TXT");
  const std::string right = "X                 0 " + TimeOf("X");
  // The name and size take 19 columns, a blank one more and the time 19, which puts the separator
  // in column 40 and the right entry in column 41.
  ASSERT_EQ(left.size(), 39u);
  EXPECT_EQ(Trimmed(2), left + "\xB3" + right);
  EXPECT_FALSE(OnScreen(".HIDDEN"));
  EXPECT_EQ(platform::ScreenCell(1, 2).attr, 3);    // left column cyan
  EXPECT_EQ(platform::ScreenCell(40, 2).attr, 15);  // separator white
  EXPECT_EQ(platform::ScreenCell(41, 2).attr, 2);   // right column green
}

TEST_F(ListingTest, OddCountLeavesOneColumnAndItsSeparator) {
  MakeMembers(3);
  ListArchive();
  EXPECT_EQ(Trimmed(3), "F003.TXT          1 " + TimeOf("F003.TXT") + "\xB3");
  EXPECT_EQ(platform::CursorY(), 5);  // the closing line ends finish the line, then one more
}

TEST_F(ListingTest, PlainCallerGetsNoClearingAndABlankSeparator) {
  ResetCaller(false);
  platform::Write("EARLIER TEXT");
  platform::WriteLn();
  MakeMembers(2);
  ListArchive();
  EXPECT_EQ(Trimmed(1), "EARLIER TEXT");
  EXPECT_EQ(Trimmed(2), kRule79);
  // ScreenRow gives a string counted from 0, so index 39 is the separator's column 40.
  EXPECT_EQ(platform::ScreenRow(3).substr(39, 1), " ");
  EXPECT_EQ(platform::ScreenRow(3).substr(40, 8), "F002.TXT");
  // Only the rule changes colours; it leaves white.
  EXPECT_EQ(platform::ScreenCell(1, 3).attr, 15);
  EXPECT_EQ(platform::ScreenCell(41, 3).attr, 15);
}

TEST_F(ListingTest, MillionByteMemberWidensItsLine) {
  fs::create_directories("TEMP$$.$$");
  { std::ofstream("TEMP$$.$$/BIG.BIN"); }
  fs::resize_file("TEMP$$.$$/BIG.BIN", 1'000'000);
  PutFile("TEMP$$.$$/SMALL.TXT", "s");
  ListArchive();
  // Seven digits need one column more than the size field has. Nothing is cut off; the separator
  // and the right entry move one place to the right.
  EXPECT_EQ(platform::ScreenRow(2).substr(0, 21), "BIG.BIN      1000000 ");
  EXPECT_EQ(platform::ScreenRow(2).substr(40, 1), "\xB3");
  EXPECT_EQ(platform::ScreenRow(2).substr(41, 9), "SMALL.TXT");
}

TEST_F(ListingTest, FortySixMembersFillOnePage) {
  MakeMembers(47);
  platform::FeedKeys("n");
  ListArchive();
  // The prompt stood under the 23rd line; the stop's two line ends scrolled the screen twice.
  EXPECT_EQ(Trimmed(23), "More? (Yes No)");
  // Before the stop, the rule was on row 1, the entries on rows 2 to 24 and the prompt on row 25;
  // two scrolls bring the last entries to row 22.
  EXPECT_NE(platform::ScreenRow(22).find("F045.TXT"), std::string::npos);
  EXPECT_NE(platform::ScreenRow(22).find("F046.TXT"), std::string::npos);
  EXPECT_FALSE(OnScreen("F047.TXT"));
}

TEST_F(ListingTest, PromptErasesItselfAndAnyKeyButNGoesOn) {
  for (const char* key : {"y", "\r", " ", "x"}) {
    ResetCaller(true);
    // ResetCaller clears the screen but not the disk, so the members are made anew each round.
    fs::remove_all("TEMP$$.$$");
    MakeMembers(48);
    platform::FeedKeys(key);
    ListArchive();
    EXPECT_FALSE(OnScreen("More?")) << key;
    // The next entries are written where the prompt stood.
    EXPECT_EQ(platform::ScreenRow(22).substr(0, 8), "F047.TXT") << key;
  }
}

TEST_F(ListingTest, SixthPageHoldsTwentySixEntriesAsTheCounterWraps) {
  MakeMembers(300);
  // Six answers for six prompts, the last one a stop. Without the wrap the sixth prompt would come
  // after 276 entries and F257 would be on the screen.
  platform::FeedKeys("yyyyyn");
  ListArchive();
  // Pages end after 46, 92, 138, 184, 230 and then 256 entries (the count wraps to 0 there).
  EXPECT_EQ(Trimmed(23), "More? (Yes No)");
  EXPECT_NE(platform::ScreenRow(22).find("F255.TXT"), std::string::npos);
  EXPECT_NE(platform::ScreenRow(22).find("F256.TXT"), std::string::npos);
  EXPECT_FALSE(OnScreen("F257.TXT"));
}

TEST_F(ListingTest, CallerGoneAtThePromptEndsTheListingWithoutItsLineEnds) {
  MakeMembers(48);
  Door().config.caller.remote_caller = 1;
  platform::InstallHostForTest(true);
  platform::FeedKeys("y");
  platform::SetConnectionLostForTest(true);
  ListArchive();
  // The flag is shared by the whole process, so it is cleared before the checks, where a failed
  // assertion could leave the test early.
  platform::SetConnectionLostForTest(false);
  EXPECT_FALSE(OnScreen("F047.TXT"));
  // The cursor stays just after the prompt: no erasing, no closing line ends.
  const int prompt = RowOf("More? (Yes No)");
  ASSERT_NE(prompt, 0);
  EXPECT_EQ(platform::CursorY(), prompt);
  // The prompt is 14 characters long, so the cursor waits in column 15.
  EXPECT_EQ(platform::CursorX(), 15);
}

TEST_F(ListingTest, MorePromptAnswers) {
  struct Case {
    const char* key;
    bool lost;
    MoreAnswer answer;
  };
  const Case cases[] = {
      {"N", false, MoreAnswer::kStop}, {"n", false, MoreAnswer::kStop},
      {"Y", false, MoreAnswer::kGoOn}, {"\r", false, MoreAnswer::kGoOn},
      {"y", true, MoreAnswer::kGone},  {"n", true, MoreAnswer::kStop},
  };
  for (const Case& c : cases) {
    ResetCaller(true);
    Door().config.caller.remote_caller = 1;
    platform::InstallHostForTest(true);
    platform::FeedKeys(c.key);
    if (c.lost) platform::SetConnectionLostForTest(true);
    EXPECT_EQ(MorePrompt(), c.answer) << c.key << " lost " << c.lost;
    platform::SetConnectionLostForTest(false);
  }
}

}  // namespace
