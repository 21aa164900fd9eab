// The local status line on row 25.
#include <gtest/gtest.h>

#include "console/host_link.h"
#include "platform/crt.h"
#include "platform/testing.h"
#include "session/door.h"
#include "session/status_line.h"

namespace {

using platform::Cell;
using platform::ScreenCell;
using platform::ScreenRow;

constexpr std::uint8_t kWhiteOnRed = 0x4F;

class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetConsoleForTest();
    HostLinkStartup();
    Door().user.user_name = "JOHN DOE";
    Door().end_minute = 845;
  }
};

TEST_F(StatusLineTest, RowTwentyFiveIsRedWithTheNameAndTheEndOfTheAllowance) {
  struct Case {
    std::uint16_t end_minute;
    const char* shown;
  };
  const Case cases[] = {{845, "14: 5"}, {1440, "24: 0"}, {1439, "23:59"}, {0, " 0: 0"}, {600, "10: 0"}};
  for (const Case& c : cases) {
    SetUp();
    Door().end_minute = c.end_minute;
    DrawStatusLine();
    const std::string expected = std::string(" Orvane        JOHN DOE    ..") + c.shown;
    EXPECT_EQ(ScreenRow(25), expected + std::string(80 - expected.size(), ' ')) << c.shown;
    for (int x = 1; x <= 80; ++x) {
      ASSERT_EQ(ScreenCell(x, 25).attr, kWhiteOnRed) << x;
    }
    // The foreground stays white, the background is black again.
    EXPECT_EQ(platform::TextAttr(), 0x0F);
  }
}

TEST_F(StatusLineTest, CursorComesBackAndTheWindowIsRowsOneToTwentyFour) {
  platform::GotoXY(7, 3);
  DrawStatusLine();
  EXPECT_EQ(platform::WhereX(), 7);
  EXPECT_EQ(platform::WhereY(), 3);
  // Scrolling output never reaches row 25.
  platform::GotoXY(1, 24);
  platform::Write("last\r\nnext");
  EXPECT_EQ(ScreenRow(23).substr(0, 4), "last");
  EXPECT_EQ(ScreenRow(24).substr(0, 4), "next");
  EXPECT_EQ(ScreenRow(25).substr(0, 8), " Orvane ");
  platform::GotoXY(1, 25);  // outside the window: ignored
  EXPECT_EQ(platform::WhereY(), 24);
}

TEST_F(StatusLineTest, CursorOnRowTwentyFiveComesBackOnRowTwentyFour) {
  platform::GotoXY(12, 25);
  DrawStatusLine();
  EXPECT_EQ(platform::WhereX(), 12);
  EXPECT_EQ(platform::WhereY(), 24);
  EXPECT_EQ(platform::CursorY(), 24);
}

TEST_F(StatusLineTest, ClearingBlanksRowTwentyFiveAndGivesTheWholeScreenBack) {
  platform::GotoXY(3, 10);
  DrawStatusLine();
  platform::TextColor(7);
  ClearStatusLine();
  EXPECT_EQ(platform::WhereX(), 3);
  EXPECT_EQ(platform::WhereY(), 10);
  for (int x = 1; x <= 80; ++x) ASSERT_EQ(ScreenCell(x, 25), (Cell{' ', 0x07})) << x;
  platform::GotoXY(1, 25);
  EXPECT_EQ(platform::WhereY(), 25);
}

TEST_F(StatusLineTest, LongNameIsCutSoTheScreenNeverScrolls) {
  Door().user.user_name = std::string(100, 'N');
  platform::GotoXY(1, 1);
  platform::Write("top");
  DrawStatusLine();
  EXPECT_EQ(ScreenRow(1).substr(0, 3), "top");
  EXPECT_EQ(ScreenRow(25).size(), 80u);
  EXPECT_EQ(ScreenCell(80, 25), (Cell{' ', kWhiteOnRed}));
}

// With the host's resident interface, the status line is local only: the caller's screen never
// shows it, also after the console writes through the BIOS.
TEST_F(StatusLineTest, StatusLineNeverReachesTheCaller) {
  platform::InstallHostForTest(/*caller_ansi=*/true);
  HostLinkStartup();
  platform::UseBiosOutput(true);
  platform::GotoXY(4, 5);
  platform::Write("hello");
  DrawStatusLine();
  platform::Write("!");
  EXPECT_EQ(platform::CallerScreenRow(5).substr(3, 6), "hello!");
  EXPECT_EQ(platform::CallerScreenRow(25), std::string(80, ' '));
  EXPECT_EQ(ScreenRow(25).substr(0, 8), " Orvane ");
  EXPECT_EQ(platform::TakeCallerOutput().find("Orvane"), std::string::npos);
  ClearStatusLine();
  EXPECT_EQ(ScreenRow(25), std::string(80, ' '));
  EXPECT_EQ(platform::CallerScreenRow(25), std::string(80, ' '));
  platform::UseBiosOutput(false);
}

// A plain caller's terminal gets nothing from drawing or clearing the status line: its cursor stays
// where the text left it, also on row 24 (where a child program's last line end leaves it), just
// above the status row.
TEST_F(StatusLineTest, PlainCallerGetsNoStrayControlsFromTheStatusLine) {
  for (int row : {5, 24}) {
    platform::InstallHostForTest(/*caller_ansi=*/false);
    HostLinkStartup();
    platform::UseBiosOutput(true);
    platform::GotoXY(1, row);
    platform::Write("abc");
    EXPECT_EQ(platform::TakeCallerOutput(), "abc") << row;
    ClearStatusLine();
    platform::Write("d");
    DrawStatusLine();
    platform::Write("e");
    EXPECT_EQ(platform::TakeCallerOutput(), "de") << row;
    EXPECT_EQ(platform::CallerScreenRow(row).substr(0, 5), "abcde") << row;
    platform::UseBiosOutput(false);
  }
}

}  // namespace
