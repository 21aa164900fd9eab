// Picking a member by the beginning of its name, and typing a text member page by page.
#include <gtest/gtest.h>

#include <string>

#include "delivery/tests/screen_fixture.h"
#include "delivery/viewer.h"

namespace {

using namespace delivery_test;

using ViewerTest = ScreenTest;

void Members(std::initializer_list<const char*> names) {
  fs::create_directories("TEMP$$.$$");
  for (const char* name : names) PutFile(fs::path("TEMP$$.$$") / name, "text\r\n");
}

std::string Numbered(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "L" + std::to_string(100 + i) + "\r\n";
  return text;
}

TEST_F(ViewerTest, ExtensionOfTakesTheLastDotAndAtMostFourCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"README.TXT", ".TXT"}, {"A.B.C", ".C"}, {"NOTES", ""}, {"FILE.TEXT", ".TEX"},
      {"TRAIL.", "."},        {"", ""},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(ExtensionOf(name), ext) << name;
}

TEST_F(ViewerTest, PickMemberChoosesByTypedBeginning) {
  struct Case {
    const char* what;
    const char* keys;
    const char* picked;
    bool offered;
  };
  // The search gives READ (no extension), READ.ME, README.1ST, README.TXT, ZED.DOC in this order.
  const Case cases[] = {
      {"an exact name is chosen at once", "readme.txt\r", "README.TXT", false},
      {"an exact name the search reaches first", "read\r", "READ", false},
      {"a prefix offers each match: Y takes it", "readme\rny", "README.TXT", true},
      {"Q gives nothing", "readme\rq", "", true},
      {"running out of offers gives nothing", "readme\rnn", "", true},
      {"an empty input offers every member", "\rnnnny", "ZED.DOC", true},
      {"nothing begins with it", "xyz\r", "", false},
      {"lower-case input finds upper-case names", "zed\ry", "ZED.DOC", true},
  };
  for (const Case& c : cases) {
    ResetCaller(true);
    fs::remove_all("TEMP$$.$$");
    Members({"READ", "READ.ME", "README.1ST", "README.TXT", "ZED.DOC"});
    platform::FeedKeys(c.keys);
    EXPECT_EQ(PickMember(), c.picked) << c.what;
    EXPECT_EQ(OnScreen("Y,N,Q? "), c.offered) << c.what;
    EXPECT_TRUE(platform::FeedEmpty()) << c.what;  // every offer took its key
  }
}

TEST_F(ViewerTest, OfferOverwritesThePreviousOne) {
  Members({"A1.TXT", "A2.TXT"});
  platform::FeedKeys("a\rn");
  const int row = platform::CursorY();
  PickMember();
  // Every offer starts 21 columns back from the end of the 23 blanks: two columns right of where
  // the line editor left the cursor (column 16).
  EXPECT_EQ(platform::ScreenRow(row).substr(17, 21), "       A2.TXT Y,N,Q? ");
  EXPECT_EQ(platform::ScreenCell(18 + 7, row).attr & 0x0F, 3);
  EXPECT_EQ(platform::ScreenCell(18 + 14, row).attr & 0x0F, 15);  // Y
  EXPECT_EQ(platform::ScreenCell(18 + 15, row).attr & 0x0F, 7);   // ,
}

TEST_F(ViewerTest, PlainCallerGetsNoColourChanges) {
  ResetCaller(false);
  Members({"A1.TXT", "A2.TXT"});
  platform::TextColor(12);  // whatever the screen before left
  platform::FeedKeys("a\ry");
  ViewTextMember();
  const int offer = RowOf("A1.TXT Y,N,Q? ");
  const int text = RowOf("text");
  ASSERT_NE(offer, 0) << ScreenText();
  ASSERT_NE(text, 0) << ScreenText();
  // The line editor draws its field in its own way; everything after it keeps the old colour.
  for (int x = 17; x <= static_cast<int>(Trimmed(offer).size()); ++x) {
    EXPECT_EQ(platform::ScreenCell(x, offer).attr & 0x0F, 12) << x;
  }
  EXPECT_EQ(platform::ScreenCell(1, text).attr & 0x0F, 12);
}

TEST_F(ViewerTest, RefusedExtensionsAreNotTyped) {
  for (const char* name : {"GAME.EXE", "TOOL.COM", "PIC.GIF", "PIC.BMP", "CODE.OVL", "CODE.OVR", "low.exe"}) {
    ResetCaller(true);
    fs::remove_all("TEMP$$.$$");
    fs::create_directories("TEMP$$.$$");
    PutFile(fs::path("TEMP$$.$$") / name, "SECRET CONTENT\r\n");
    platform::FeedKeys(std::string(name) + "\r");
    ViewTextMember();
    EXPECT_TRUE(OnScreen("`` I'm sorry Teb, I can't let you do that ''")) << name;
    EXPECT_FALSE(OnScreen("SECRET CONTENT")) << name;
  }
}

TEST_F(ViewerTest, TypesAMemberWithoutExtensionAndItsLastUnendedLine) {
  fs::create_directories("TEMP$$.$$");
  PutFile("TEMP$$.$$/NOTES", "first line\r\nsecond\nlast without end");
  platform::FeedKeys("notes\r");
  ViewTextMember();
  const int first = RowOf("first line");
  ASSERT_NE(first, 0);
  EXPECT_EQ(Trimmed(first + 1), "second");
  EXPECT_EQ(Trimmed(first + 2), "last without end");
  EXPECT_EQ(platform::CursorY(), first + 4);  // its own line end and the closing one
}

TEST_F(ViewerTest, EmptyMemberShowsNothing) {
  fs::create_directories("TEMP$$.$$");
  PutFile("TEMP$$.$$/EMPTY.TXT", "");
  platform::FeedKeys("empty.txt\r");
  ViewTextMember();
  const int prompt = RowOf("File to View:");
  for (int y = prompt + 1; y <= 25; ++y) EXPECT_EQ(Trimmed(y), "") << y;
  EXPECT_EQ(platform::CursorY(), prompt + 3);
}

TEST_F(ViewerTest, FirstPageHasTwentyThreeLinesLaterOnesTwentyTwo) {
  struct Case {
    const char* keys;
    int last_shown;
  };
  const Case cases[] = {{"n", 123}, {"yn", 145}, {"yyn", 167}};
  for (const Case& c : cases) {
    ResetCaller(true);
    fs::remove_all("TEMP$$.$$");
    fs::create_directories("TEMP$$.$$");
    PutFile("TEMP$$.$$/LONG.TXT", Numbered(80));
    platform::FeedKeys(std::string("long.txt\r") + c.keys);
    ViewTextMember();
    EXPECT_TRUE(OnScreen("L" + std::to_string(c.last_shown))) << c.keys;
    EXPECT_FALSE(OnScreen("L" + std::to_string(c.last_shown + 1))) << c.keys;
  }
}

TEST_F(ViewerTest, ExactlyTwentyThreeLinesEndWithThePrompt) {
  fs::create_directories("TEMP$$.$$");
  PutFile("TEMP$$.$$/PAGE.TXT", Numbered(23));
  platform::FeedKeys("page.txt\ry");
  platform::TakeTerminalOutput();
  ViewTextMember();
  EXPECT_NE(platform::TakeTerminalOutput().find("More? (Yes No)"), std::string::npos);
  EXPECT_TRUE(OnScreen("L123"));
}

TEST_F(ViewerTest, LinesAreCutAt255Characters) {
  fs::create_directories("TEMP$$.$$");
  PutFile("TEMP$$.$$/WIDE.TXT", std::string(255, 'a') + std::string(45, 'b') + "\r\nNEXT\r\n");
  platform::FeedKeys("wide.txt\r");
  ViewTextMember();
  const std::string screen = ScreenText();
  EXPECT_EQ(screen.find('b'), std::string::npos);
  const int next = RowOf("NEXT");
  ASSERT_NE(next, 0);
  // 255 characters take three full rows and 15 cells of a fourth.
  EXPECT_EQ(Trimmed(next - 1), std::string(15, 'a'));
  EXPECT_EQ(Trimmed(next - 4), std::string(80, 'a'));
}

// Rows of the screen's width, each of one letter: A, B, C, ...
std::string LetterRows(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(80, static_cast<char>('A' + i % 26));
  return text;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A line that does not fit on the screen is shown by rows, each counted like a line, so the caller
// gets it a page at a time; one that fits is still cut at 255 characters.
TEST_F(ViewerTest, ALineLongerThanTheScreenIsPagedByRows) {
  struct Case {
    const char* what;
    std::string text;
    const char* keys;  // after the name
    int prompts;
    std::string shown;
    std::string hidden;
  };
  const Case cases[] = {
      // Three rows of A, B, C and 15 characters of D.
      {"exactly a screen's worth is an ordinary line, cut", LetterRows(25) + "\r\nNEXT\r\n", "", 0,
       std::string(15, 'D') + "\nNEXT", "EEEE"},
      {"one character more is paged whole", LetterRows(25) + "Z\r\nNEXT\r\n", "y", 1,
       std::string(80, 'Y') + "\nZ\nNEXT", ""},
      {"No at the first More? stops it", LetterRows(40) + "\r\nNEXT\r\n", "n", 1,
       std::string(80, 'W') + "\nMore? (Yes No)", std::string(80, 'X')},
  };
  for (const Case& c : cases) {
    ResetCaller(true);
    fs::remove_all("TEMP$$.$$");
    fs::create_directories("TEMP$$.$$");
    PutFile("TEMP$$.$$/WIDE.TXT", c.text);
    platform::FeedKeys(std::string("wide.txt\r") + c.keys);
    platform::TakeTerminalOutput();
    ViewTextMember();
    EXPECT_EQ(Count(platform::TakeTerminalOutput(), "More? (Yes No)"), c.prompts) << c.what;
    EXPECT_TRUE(platform::FeedEmpty()) << c.what;
    std::string rows;
    for (int y = 1; y <= 25; ++y) rows += Trimmed(y) + "\n";
    EXPECT_NE(rows.find(c.shown + "\n"), std::string::npos) << c.what << "\n" << rows;
    if (!c.hidden.empty()) {
      EXPECT_EQ(rows.find(c.hidden), std::string::npos) << c.what;
    }
  }
}

// A member of a gigabyte with no line end: the first page comes after a few rows' worth is read,
// and No stops it there.
TEST_F(ViewerTest, AGigabyteWithoutLineEndStopsAtTheFirstMore) {
  fs::create_directories("TEMP$$.$$");
  PutFile("TEMP$$.$$/HUGE.TXT", LetterRows(30));
  fs::resize_file("TEMP$$.$$/HUGE.TXT", std::uintmax_t{1} << 30);  // the rest reads as zero bytes
  platform::FeedKeys("huge.txt\rn");
  platform::TakeTerminalOutput();
  ViewTextMember();
  EXPECT_EQ(Count(platform::TakeTerminalOutput(), "More? (Yes No)"), 1);
  EXPECT_TRUE(platform::FeedEmpty());
  EXPECT_TRUE(OnScreen(std::string(80, 'W')));  // the 23rd row
  EXPECT_FALSE(OnScreen(std::string(80, 'X')));
}

TEST_F(ViewerTest, NothingChosenOrMissingSaysSo) {
  for (const char* keys : {"nothing\r", "\rq", "readme\rn"}) {
    ResetCaller(true);
    fs::remove_all("TEMP$$.$$");
    Members({"README.TXT"});
    platform::FeedKeys(keys);
    ViewTextMember();
    EXPECT_TRUE(OnScreen("I couldn't find that file!")) << keys;
  }
}

TEST_F(ViewerTest, EachAnswerStandsBetweenItsLineEnds) {
  struct Case {
    const char* keys;
    const char* text;
    int text_row;    // below the prompt's row
    int cursor_row;  // below the prompt's row, after the closing line end
  };
  const Case cases[] = {
      {"nothing\r", "I couldn't find that file!", 2, 4},
      {"game.exe\r", "`` I'm sorry Teb, I can't let you do that ''", 3, 5},
      {"docs\r", "That is a directory, not a text file.", 2, 4},
  };
  for (const Case& c : cases) {
    ResetCaller(true);
    fs::remove_all("TEMP$$.$$");
    fs::create_directories("TEMP$$.$$/DOCS");
    PutFile("TEMP$$.$$/GAME.EXE", "MZ");
    platform::FeedKeys(c.keys);
    ViewTextMember();
    const int prompt = RowOf("File to View: ");
    ASSERT_NE(prompt, 0) << c.keys;
    EXPECT_EQ(Trimmed(prompt + c.text_row), c.text) << c.keys;
    for (int y = prompt + 1; y < prompt + c.text_row; ++y) EXPECT_EQ(Trimmed(y), "") << c.keys << " " << y;
    EXPECT_EQ(platform::CursorY(), prompt + c.cursor_row) << c.keys;
    EXPECT_EQ(platform::CursorX(), 1) << c.keys;
  }
}

TEST_F(ViewerTest, SubDirectoryIsAnsweredAndTheViewerReturns) {
  fs::create_directories("TEMP$$.$$/DOCS");
  platform::FeedKeys("docs\r");
  ViewTextMember();  // no run-time error
  EXPECT_TRUE(OnScreen("That is a directory, not a text file."));
}

TEST_F(ViewerTest, TerminalEscapesInTextReachTheScreenAsGlyphs) {
  fs::create_directories("TEMP$$.$$");
  PutFile("TEMP$$.$$/ESC.TXT", "a\x1b[2Jb\r\n");
  platform::FeedKeys("esc.txt\r");
  ViewTextMember();
  const int row = RowOf("[2Jb");
  ASSERT_NE(row, 0);
  EXPECT_EQ(platform::ScreenRow(row).substr(0, 6), "a\x1b[2Jb");
}

}  // namespace
