// The CRT unit's rules on the screen model, and the path its operations take (direct video or the
// current interrupt 10h vector).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/crt.h"
#include "platform/runtime.h"
#include "platform/testing.h"
#include "platform/vectors.h"

namespace {

using platform::Cell;
using platform::CursorX;
using platform::CursorY;
using platform::ScreenCell;
using platform::ScreenRow;

// Screen, window, cursor and attribute are process-wide, so each test begins with a reset. The
// expectations count on a blank 80x25 screen, the full window, attribute 0x07 and the cursor at
// (1, 1).
class CrtTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetConsoleForTest(); }
};

TEST_F(CrtTest, ControlsAreBellBackspaceLineFeedAndCarriageReturnOnly) {
  // The c overwrites b after the backspace. On row 2 the bell takes no cell, while tab and escape
  // take one each, so six glyphs leave the cursor in column 7. The literal is split because e
  // would otherwise be read as part of the hex escape.
  platform::Write("ab\bc\r\nd\x07" "e\tf\x1b" "g");
  EXPECT_EQ(ScreenRow(1).substr(0, 2), "ac");
  EXPECT_EQ(ScreenRow(2).substr(0, 6), "de\tf\x1bg");
  EXPECT_EQ(CursorX(), 7);
  EXPECT_EQ(CursorY(), 2);
}

TEST_F(CrtTest, BackspaceStopsAtTheWindowsLeftEdgeAndDoesNotErase) {
  platform::Window(10, 5, 30, 8);
  // After xy the cursor is in column 12. Two backspaces bring it to the window's edge at column
  // 10, the other two do nothing, and z replaces x.
  platform::Write("xy\b\b\b\bz");
  EXPECT_EQ(ScreenRow(5).substr(9, 2), "zy");
  EXPECT_EQ(platform::WhereX(), 2);
}

TEST_F(CrtTest, LineFeedKeepsTheColumn) {
  platform::Write("abc\ndef");
  EXPECT_EQ(ScreenRow(2).substr(0, 6), "   def");
}

TEST_F(CrtTest, TextWrapsAtTheWindowsRightEdgeAndScrollsOnlyTheWindow) {
  platform::Write("outside");
  platform::GotoXY(1, 25);
  platform::Write("bottom");
  platform::Window(11, 2, 20, 4);
  // The window holds three rows of ten. Filling the third with K to T scrolls the digits out, and
  // UV lands on the emptied bottom row, leaving the cursor at (3, 3) within the window.
  platform::Write("0123456789ABCDEFGHIJ" "KLMNOPQRST" "UV");
  EXPECT_EQ(ScreenRow(2).substr(10, 10), "ABCDEFGHIJ");
  EXPECT_EQ(ScreenRow(3).substr(10, 10), "KLMNOPQRST");
  EXPECT_EQ(ScreenRow(4).substr(10, 10), "UV        ");
  EXPECT_EQ(ScreenRow(1).substr(0, 7), "outside");
  EXPECT_EQ(ScreenRow(2).substr(0, 10), std::string(10, ' '));
  EXPECT_EQ(ScreenRow(25).substr(0, 6), "bottom");
  EXPECT_EQ(platform::WhereX(), 3);
  EXPECT_EQ(platform::WhereY(), 3);
}

TEST_F(CrtTest, ScrolledInRowsTakeTheTextAttribute) {
  platform::TextBackground(1);
  platform::GotoXY(1, 25);
  // The line feed on row 25 scrolls the screen. The new bottom row is filled with 0x17 (background
  // 1, foreground 7), while the old row moves up with its 0x07 cells unchanged.
  platform::Write("x\r\n");
  EXPECT_EQ(ScreenRow(24).substr(0, 1), "x");
  EXPECT_EQ(ScreenCell(40, 25), (Cell{' ', 0x17}));
  EXPECT_EQ(ScreenCell(40, 24), (Cell{' ', 0x07}));
}

TEST_F(CrtTest, GotoXYWhereXYAreRelativeToTheWindowAndIgnoreOutsidePositions) {
  platform::Window(5, 3, 44, 12);
  EXPECT_EQ(CursorX(), 5);
  EXPECT_EQ(CursorY(), 3);
  // Window positions are 1-based: column 5 + 10 - 1 = 14, row 3 + 4 - 1 = 6.
  platform::GotoXY(10, 4);
  EXPECT_EQ(CursorX(), 14);
  EXPECT_EQ(CursorY(), 6);
  EXPECT_EQ(platform::WhereX(), 10);
  EXPECT_EQ(platform::WhereY(), 4);
  // The window is 40 by 10, so 41 and 11 are the first values past its edges. Such positions leave
  // the cursor in place; they are not clamped to the edge.
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {41, 1}, {1, 11}, {-3, 2}}) {
    platform::GotoXY(x, y);
    EXPECT_EQ(platform::WhereX(), 10) << x << "," << y;
    EXPECT_EQ(platform::WhereY(), 4) << x << "," << y;
  }
  platform::GotoXY(40, 10);
  EXPECT_EQ(CursorX(), 44);
  EXPECT_EQ(CursorY(), 12);
}

TEST_F(CrtTest, InvalidWindowIsIgnored) {
  platform::Window(1, 1, 80, 24);
  // In turn: left below 1, right above 80, bottom above 25, left past right, top past bottom.
  for (auto w : {std::array{0, 1, 80, 24}, {1, 1, 81, 24}, {1, 1, 80, 26}, {10, 1, 9, 24},
                 {1, 10, 80, 9}}) {
    platform::Window(w[0], w[1], w[2], w[3]);
  }
  // Row 25 is refused only while the 24-row window is still in force; a window reset to the full
  // screen would accept it.
  platform::GotoXY(1, 25);
  EXPECT_EQ(platform::WhereY(), 1);
  platform::GotoXY(80, 24);
  EXPECT_EQ(CursorX(), 80);
  EXPECT_EQ(CursorY(), 24);
}

TEST_F(CrtTest, ClrScrClearsTheWindowInTheAttributeAndHomes) {
  for (int y = 1; y <= 25; ++y) {
    platform::GotoXY(1, y);
    // 79 characters, not 80: a full row would wrap, and on row 25 that would scroll the screen.
    platform::Write(std::string(79, '#'));
  }
  platform::Window(3, 2, 6, 3);
  platform::TextBackground(4);
  platform::ClrScr();
  EXPECT_EQ(ScreenRow(2).substr(0, 8), "##    ##");
  EXPECT_EQ(ScreenRow(3).substr(0, 8), "##    ##");
  EXPECT_EQ(ScreenRow(4).substr(0, 8), "########");
  EXPECT_EQ(ScreenCell(3, 2), (Cell{' ', 0x47}));
  EXPECT_EQ(CursorX(), 3);
  EXPECT_EQ(CursorY(), 2);
}

TEST_F(CrtTest, ClrEolClearsToTheWindowsRightEdgeAndKeepsTheCursor) {
  platform::Write(std::string(79, '#'));
  platform::Window(1, 1, 40, 25);
  platform::GotoXY(11, 1);
  platform::TextBackground(2);
  platform::ClrEol();
  // Columns 11 to 40 are cleared; 41 and 42 lie outside the window and keep their marks.
  EXPECT_EQ(ScreenRow(1).substr(0, 42), std::string(10, '#') + std::string(30, ' ') + "##");
  EXPECT_EQ(ScreenCell(40, 1), (Cell{' ', 0x27}));
  EXPECT_EQ(CursorX(), 11);
}

TEST_F(CrtTest, TextColorAndTextBackgroundSetTheAttribute) {
  struct Case {
    int fore, back, attr;
  };
  // The attribute is the background's low three bits shifted left by four, plus the foreground's
  // low four bits, plus 0x80 for blink when 16 is added to the foreground. Background 12 therefore
  // counts as 4, giving 0x4F, and 16 + 14 gives 0x8E. The last case shows that a plain colour
  // switches blink off again.
  const Case cases[] = {{15, 1, 0x1F}, {4, 0, 0x04}, {12, 7, 0x7C}, {15, 12, 0x4F}, {16 + 14, 0, 0x8E},
                        {7, 0, 0x07}};
  for (const Case& c : cases) {
    platform::TextColor(c.fore);
    platform::TextBackground(c.back);
    EXPECT_EQ(platform::TextAttr(), c.attr) << c.fore << " on " << c.back;
  }
  platform::TextColor(14);
  platform::TextBackground(1);
  platform::Write("A");
  EXPECT_EQ(ScreenCell(1, 1), (Cell{'A', 0x1E}));
}

// What passed through interrupt 10h.
std::vector<std::uint8_t> services_seen;
// Notes the service number from AH, then calls the video handler by its address so that the screen
// still changes. Going through vector 0x10 instead would call this hook again.
void CountingVideo(platform::Registers& regs) {
  services_seen.push_back(static_cast<std::uint8_t>(regs.ax >> 8));
  platform::CallHandlerAt(platform::FarPtr{0xF000, 0xF065}, regs);
}

TEST_F(CrtTest, DirectVideoBypassesTheVectorAndBiosOutputUsesTheCurrentOne) {
  const platform::FarPtr hook{0x6000, 0};
  platform::RegisterHandler(hook, CountingVideo);
  platform::SetIntVec(0x10, hook);
  services_seen.clear();
  platform::Write("direct");
  platform::ClrEol();
  platform::GotoXY(1, 2);
  EXPECT_TRUE(services_seen.empty());
  EXPECT_EQ(ScreenRow(1).substr(0, 6), "direct");

  platform::UseBiosOutput(true);
  platform::Write("b\x07");
  platform::ClrEol();
  platform::GotoXY(1, 3);
  // With BIOS output on, WhereY asks through the interrupt too: it is the final 0x03 in the list
  // below. Another cursor query before that comparison would add an entry.
  EXPECT_EQ(platform::WhereY(), 3);
  EXPECT_EQ(ScreenRow(2).substr(0, 1), "b");
  // Read cursor, write character, set cursor; bell; read cursor, scroll; set; read.
  EXPECT_EQ(services_seen, (std::vector<std::uint8_t>{0x03, 0x09, 0x02, 0x0E, 0x03, 0x06, 0x02, 0x03}));

  // Nothing behind the vector: nothing reaches the screen.
  platform::SetIntVec(0x10, platform::FarPtr{0, 0});
  platform::Write("lost");
  EXPECT_EQ(ScreenRow(1).substr(0, 4), "dire");
  platform::UseBiosOutput(false);
}

// What a hook on interrupt 10h sees of the text written: each write service, where it writes and
// what (a write-string's characters read at ES:BP, as a hook would read them).
struct SeenWrite {
  std::uint8_t service;
  std::string text;
  int x, y;  // the write-string's position; -1 for a character written at the cursor
  friend bool operator==(const SeenWrite&, const SeenWrite&) = default;
};
std::vector<SeenWrite> writes_seen;
// Records the write before passing it on, because the handler gets the same registers by reference
// and could change them. In DX the row is the high byte and the column the low one, both 0-based.
// Other services, such as cursor moves and the bell (0x0E), pass through unrecorded.
void WatchingVideo(platform::Registers& regs) {
  const auto service = static_cast<std::uint8_t>(regs.ax >> 8);
  if (service == 0x13) {
    std::string text;
    for (int i = 0; i < regs.cx; ++i) {
      text += static_cast<char>(platform::ReadFarByte(platform::FarPtr{regs.es, regs.bp}, static_cast<std::uint16_t>(i)));
    }
    writes_seen.push_back(SeenWrite{service, text, regs.dx & 0xFF, regs.dx >> 8});
  } else if (service == 0x09) {
    writes_seen.push_back(SeenWrite{service, std::string(1, static_cast<char>(regs.ax & 0xFF)), -1, -1});
  }
  platform::CallHandlerAt(platform::FarPtr{0xF000, 0xF065}, regs);
}

TEST_F(CrtTest, ARunOfGlyphsOnARowIsOneWriteString) {
  struct Case {
    const char* what;
    std::function<void()> write;
    std::vector<SeenWrite> seen;
    int text_x, text_y;  // where `text` stands afterwards (1-based, absolute)
    const char* text;
    int x, y;            // and the cursor
  };
  // Service 0x13 advances the cursor itself and would wrap at column 80 by the screen's rules, not
  // the window's. So "abcdefg" from column 76 goes out as abcd (76 to 79), e alone in column 80,
  // then fg on the next row. In the last case z fills column 80 of the window's bottom row, the
  // window scrolls, wxyz ends up on row 2, and 12 is written at 0-based row 2, which is row 3.
  const Case cases[] = {
      {"a line", [] { platform::Write("hello world"); }, {{0x13, "hello world", 0, 0}}, 1, 1, "hello world", 12, 1},
      {"controls end a run; a glyph alone is a character",
       [] { platform::Write("ab\r\ncd\x07" "e"); },
       {{0x13, "ab", 0, 0}, {0x13, "cd", 0, 1}, {0x09, "e", -1, -1}}, 1, 2, "cde", 4, 2},
      {"the window's right edge",
       [] { platform::Window(11, 2, 20, 4); platform::Write("0123456789ABC"); },
       {{0x13, "0123456789", 10, 1}, {0x13, "ABC", 10, 2}}, 11, 3, "ABC", 14, 3},
      {"the screen's last column is written alone, where the CRT wraps",
       [] { platform::GotoXY(76, 1); platform::Write("abcdefg"); },
       {{0x13, "abcd", 75, 0}, {0x09, "e", -1, -1}, {0x13, "fg", 0, 1}}, 76, 1, "abcde", 3, 2},
      {"at the window's bottom the window scrolls before the next run",
       [] { platform::Window(1, 1, 80, 3); platform::GotoXY(77, 3); platform::Write("wxyz12"); },
       {{0x13, "wxy", 76, 2}, {0x09, "z", -1, -1}, {0x13, "12", 0, 2}}, 77, 2, "wxyz", 3, 3},
  };
  const platform::FarPtr hook{0x6000, 0};
  for (const Case& c : cases) {
    // SetUp runs once for the whole test, so each case needs its own reset, or text, window and
    // cursor would carry over from the one before.
    platform::ResetConsoleForTest();
    platform::RegisterHandler(hook, WatchingVideo);
    platform::SetIntVec(0x10, hook);
    platform::UseBiosOutput(true);
    writes_seen.clear();
    c.write();
    EXPECT_EQ(writes_seen, c.seen) << c.what;
    EXPECT_EQ(ScreenRow(c.text_y).substr(c.text_x - 1, std::string(c.text).size()), c.text) << c.what;
    EXPECT_EQ(CursorX(), c.x) << c.what;
    EXPECT_EQ(CursorY(), c.y) << c.what;
    platform::UseBiosOutput(false);
  }
}

// The pending error is raised before anything is written, and raising it clears it, so the next
// Write goes through.
TEST_F(CrtTest, WriteRaisesAPendingDirectoryRemovalErrorFirst) {
  platform::SetPendingIoError(5);
  try {
    platform::Write("never");
    FAIL() << "no run-time error";
  } catch (const platform::RunError& e) {
    EXPECT_EQ(e.code, 5);
  }
  EXPECT_EQ(ScreenRow(1).substr(0, 5), "     ");
  EXPECT_EQ(platform::PendingIoError(), 0);
  platform::Write("now");
  EXPECT_EQ(ScreenRow(1).substr(0, 3), "now");
}

TEST_F(CrtTest, ReadKeyGivesExtendedKeysInTwoCallsAndEnterWhenNoKeyCanCome) {
  // The escape sequence is the terminal's Up arrow, which a DOS program sees as 0 followed by scan
  // code 72.
  platform::FeedKeys("a\x1b[A\r\n");
  EXPECT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 'a');
  EXPECT_EQ(platform::ReadKey(), 0);
  // The second half of the extended key still counts as a waiting key.
  EXPECT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 72);
  EXPECT_EQ(platform::ReadKey(), 13);
  // Everything read: as with a caller who is gone, Enter at once.
  EXPECT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 13);
}

TEST_F(CrtTest, ReadLineEchoesAndEditsWithBackspace) {
  // 0x7F deletes the c, d takes its place, the Down arrow is ignored, and Enter ends the line
  // without becoming part of the result. The literal is split because d is a hex digit.
  platform::FeedKeys("abc\x7f" "d\x1b[Be\r");
  EXPECT_EQ(platform::ReadLine(), "abde");
  EXPECT_EQ(ScreenRow(1).substr(0, 5), "abde ");
  EXPECT_EQ(CursorY(), 2);
  EXPECT_EQ(CursorX(), 1);
}

}  // namespace
