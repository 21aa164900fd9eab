// The line editor, the masked read and the choice bar, driven by typed keys and read off the screen.
#include <gtest/gtest.h>

#include <string>

#include "console/caller_colours.h"
#include "console/input.h"
#include "platform/crt.h"
#include "platform/testing.h"

namespace {

using platform::Cell;
using platform::CursorX;
using platform::FeedKeys;
using platform::ScreenCell;
using platform::ScreenRow;

constexpr const char* kRight = "\x1b[C";
constexpr const char* kLeft = "\x1b[D";
constexpr const char* kHome = "\x1b[H";
constexpr const char* kEnd = "\x1b[F";
constexpr const char* kInsert = "\x1b[2~";
constexpr const char* kDelete = "\x1b[3~";
constexpr std::uint8_t kWhiteOnBlue = 0x1F;

// The console as the door's start-up leaves it, in colour or plain mode, with the cursor at column
// 5 of row 3 (as after a prompt).
class InputTest : public ::testing::Test {
 protected:
  void Start(bool colour, bool insert = false) {
    platform::ResetConsoleForTest();
    ConsoleSettingsStartup();
    Console().colour_mode = colour;
    Console().insert_mode = insert;
    platform::GotoXY(5, 3);
  }
  static std::string Field(int from, int width) { return ScreenRow(3).substr(from - 1, width); }
  static int hook_calls;
  static int hook_true_for;
  // What the screen showed when the hook said the caller was gone.
  static std::string row_when_gone;
  static int cursor_when_gone;
  static int attr_when_gone;
  static bool CountingHook() {
    if (++hook_calls <= hook_true_for) return true;
    row_when_gone = ScreenRow(3);
    cursor_when_gone = CursorX();
    attr_when_gone = platform::TextAttr();
    platform::TakeTerminalOutput();
    return false;
  }
  static bool UntilFeedEmpty() { return !platform::FeedEmpty(); }
};
int InputTest::hook_calls = 0;
int InputTest::hook_true_for = 0;
std::string InputTest::row_when_gone;
int InputTest::cursor_when_gone = 0;
int InputTest::attr_when_gone = 0;

TEST_F(InputTest, EmptyColourFieldIsFourteenWhiteOnBlueCellsWithTheCursorOnTheSecond) {
  Start(true);
  std::string result = "unchanged";
  FeedKeys("\r");
  LineEditor(12, result, "", 15, 1);
  EXPECT_EQ(result, "");
  for (int x = 5; x < 5 + 14; ++x) EXPECT_EQ(ScreenCell(x, 3), (Cell{' ', kWhiteOnBlue})) << x;
  // Enter moves to the mark's column and blanks it on black: the field itself is untouched.
  EXPECT_EQ(ScreenCell(19, 3), (Cell{' ', 0x0F}));
  EXPECT_EQ(CursorX(), 20);
}

TEST_F(InputTest, EmptyFieldPutsTheCursorOnItsSecondCellBeforeAnyKey) {
  Start(true);
  std::string result;
  Console().hook_enabled = true;
  Console().online_hook = UntilFeedEmpty;  // no keys: the caller is gone at the first pass
  LineEditor(12, result, "", 15, 1);
  EXPECT_EQ(CursorX(), 6);
  EXPECT_EQ(platform::CursorY(), 3);
}

struct TypedCase {
  bool colour;
  const char* keys;
  const char* screen;  // the field's text cells
  const char* result;
};

TEST_F(InputTest, AutoCapitalsFollowTheTypedKeyRuleAndDeleteCapitalisesTheWords) {
  const TypedCase cases[] = {
      {true, "hello world\r", "Hello World", "Hello World"},
      {false, "hello world\r", "Hello World", "Hello World"},
      {true, "MY-FILE\r", "My-file", "My-file"},
      {false, "MY-FILE\r", "My-file", "My-file"},
      // The cursor on the last letter, Delete: the rest goes through CapitaliseWords.
      {true, "MY-FILE\x1b[D\x1b[3~\r", "My-Fil ", "My-Fil"},
      // A thirteenth key is ignored, at the end and also overwriting inside the text.
      {true, "abcdefghijklm\r", "Abcdefghijkl", "Abcdefghijkl"},
      {true, "abcdefghijkl\x1b[H\x1b[Cx\r", "Abcdefghijkl", "Abcdefghijkl"},
      {false, "abcdefghijklm\r", "Abcdefghijkl", "Abcdefghijkl"},
      // Overwrite inside the text replaces the character under the cursor.
      {true, "abc\x1b[D\x1b[Dx\r", "Axc", "Axc"},
  };
  for (const TypedCase& c : cases) {
    Start(c.colour);
    std::string result;
    FeedKeys(c.keys);
    LineEditor(12, result, "", 15, 1);
    EXPECT_EQ(result, c.result) << c.keys;
    EXPECT_EQ(Field(6, static_cast<int>(std::string(c.screen).size())), c.screen) << c.keys;
  }
}

TEST_F(InputTest, ColourCursorKeysMoveWithinTheText) {
  Start(true);
  std::string result;
  FeedKeys(std::string("abcd") + kHome);
  Console().hook_enabled = true;
  Console().online_hook = UntilFeedEmpty;
  LineEditor(12, result, "", 15, 1);
  EXPECT_EQ(CursorX(), 6);

  struct MoveCase {
    std::string keys;
    int column;
  };
  const MoveCase moves[] = {
      {std::string("abcd") + kHome, 6},
      {std::string("abcd") + kHome + kEnd, 10},
      {std::string("abcd") + kLeft + kLeft, 8},
      {std::string("abcd") + kRight, 10},            // already at the end
      {std::string("ab") + kHome + kLeft, 6},        // already at the start
      {std::string("abcd") + kHome + kRight + kRight, 8},
  };
  for (const MoveCase& m : moves) {
    Start(true);
    Console().hook_enabled = true;
    Console().online_hook = UntilFeedEmpty;
    FeedKeys(m.keys);
    LineEditor(12, result, "", 15, 1);
    EXPECT_EQ(CursorX(), m.column) << m.keys;
  }
}

TEST_F(InputTest, ColourBackspaceClosesTheGapAndBlanksTheLastCell) {
  Start(true);
  std::string result;
  FeedKeys(std::string("abcd") + kLeft + "\x7f\r");
  LineEditor(12, result, "", 15, 1);
  EXPECT_EQ(result, "Abd");
  EXPECT_EQ(Field(6, 4), "Abd ");
  EXPECT_EQ(ScreenCell(9, 3), (Cell{' ', kWhiteOnBlue}));
}

TEST_F(InputTest, InsertModeShowsTheMarkAndInserts) {
  Start(true, /*insert=*/true);
  std::string result;
  FeedKeys(std::string("ac") + kLeft + "b\r");
  LineEditor(12, result, "", 15, 1);
  EXPECT_EQ(result, "Abc");
  EXPECT_EQ(Field(6, 3), "Abc");
  // The mark was shown in light red on black right of the field, then blanked by Enter.
  EXPECT_EQ(ScreenCell(19, 3).glyph, ' ');

  Start(true, true);
  Console().hook_enabled = true;
  Console().online_hook = UntilFeedEmpty;
  FeedKeys("a");
  LineEditor(12, result, "", 15, 1);
  EXPECT_EQ(ScreenCell(19, 3), (Cell{'i', 0x0C}));
  // Insert toggles the mark off, and the field colours are set again.
  Start(true, true);
  Console().hook_enabled = true;
  Console().online_hook = UntilFeedEmpty;
  FeedKeys(std::string("a") + kInsert + "b");
  LineEditor(12, result, "", 15, 1);
  EXPECT_EQ(ScreenCell(19, 3), (Cell{' ', 0x0C}));
  EXPECT_EQ(ScreenCell(7, 3), (Cell{'b', kWhiteOnBlue}));
}

TEST_F(InputTest, InsertKeyDoesNothingWhenInsertModeIsOff) {
  Start(true, false);
  std::string result;
  FeedKeys(std::string("ac") + kLeft + kInsert + "b\r");
  LineEditor(12, result, "", 15, 1);
  EXPECT_EQ(result, "Ab");  // overwritten, not inserted
  EXPECT_EQ(ScreenCell(19, 3).glyph, ' ');
}

TEST_F(InputTest, PlainModeIgnoresEditingKeysAndEndsWithBlanks) {
  Start(false, /*insert=*/true);
  std::string result;
  FeedKeys(std::string("ab") + kLeft + kHome + kDelete + kInsert + "c\r");
  LineEditor(12, result, "", 15, 1);
  EXPECT_EQ(result, "Abc");
  EXPECT_FALSE(Console().insert_mode);  // switched off for every later call
  // Start 5: the margin blank, 3 characters, then maxLen + 2 - 3 blanks: maxLen + 3 right of 5;
  // " \b " moves one further.
  EXPECT_EQ(CursorX(), 5 + 12 + 3 + 1);
  EXPECT_EQ(platform::TextAttr(), 0x07);  // no colour was set
  EXPECT_EQ(ScreenCell(6, 3), (Cell{'A', 0x07}));
}

TEST_F(InputTest, PlainBackspaceWritesBackspaceBlankBackspace) {
  Start(false);
  platform::SetLocalTerminalForTest(false, platform::Charset::kCp437);
  std::string result;
  FeedKeys("ab\x08\r");
  LineEditor(12, result, "", 15, 1);
  EXPECT_EQ(result, "A");
  const std::string out = platform::TakeTerminalOutput();
  // " " margin, "A", "b", "\b \b", then 13 blanks and the final " \b ".
  EXPECT_EQ(out, " Ab\b \b" + std::string(13, ' ') + " \b ");
}

TEST_F(InputTest, DefaultLongerThanTheFieldIsShownWholeAndTakesOnlyBackspaceAndEnter) {
  Start(true);
  std::string result;
  FeedKeys("x\x08\x08y\r");
  LineEditor(12, result, "ABCDEFGHIJKLMNOP", 15, 1);
  EXPECT_EQ(result, "ABCDEFGHIJKLMN");
  // Enter blanks the mark's column, which the long text reaches.
  EXPECT_EQ(Field(6, 16), "ABCDEFGHIJKLM   ");

  Start(true);
  FeedKeys("\r");
  LineEditor(12, result, "DEFAULT.ZIP", 15, 1);
  EXPECT_EQ(result, "DEFAULT.ZIP");
}

TEST_F(InputTest, MaskedReadShowsDotsAndKeepsTheCase) {
  Start(true);
  FeedKeys(std::string("aBc") + "\x7f" + "\x1b[A" + "D\r");
  const std::string text = MaskedRead(30);
  EXPECT_EQ(text, "aBD");
  EXPECT_EQ(Field(5, 4), "... ");
  EXPECT_EQ(CursorX(), 8);

  Start(false);
  FeedKeys(std::string(40, 'x') + "\r");
  EXPECT_EQ(MaskedRead(30), std::string(30, 'x'));
  EXPECT_EQ(Field(5, 31), std::string(30, '.') + " ");
}

struct ChoiceCase {
  std::string keys;
  std::uint8_t expected;
};

TEST_F(InputTest, ColourChoiceBarMovesWrapsAndAccepts) {
  const ChoiceCase cases[] = {
      {"\r", 1},
      {std::string(kRight) + kRight + "\r", 1},  // Right twice returns to Yes
      {std::string(kLeft) + "\r", 2},            // Left from Yes goes to No
      {"n", 2},                                   // the initial accepts at once
      {" \r", 2},                                 // blank is Right
      {"x\x1b[A\r", 1},                           // other keys change nothing
  };
  for (const ChoiceCase& c : cases) {
    Start(true);
    std::uint8_t choice = 99;
    FeedKeys(c.keys);
    ChoiceBar(2, "Yes No", 15, 1, 3, choice);
    EXPECT_EQ(choice, c.expected) << c.keys;
  }
}

TEST_F(InputTest, ColourChoiceBarDrawsTheWordsAndHighlightsTheChoice) {
  Start(true);
  platform::TextBackground(0);
  std::uint8_t choice = 0;
  Console().hook_enabled = true;
  Console().online_hook = UntilFeedEmpty;
  FeedKeys(kRight);
  ChoiceBar(3, "Yes No Abort", 15, 1, 3, choice);
  EXPECT_EQ(choice, 0);
  EXPECT_EQ(Field(5, 16), " Yes  No  Abort ");
  EXPECT_EQ(ScreenCell(5, 3), (Cell{' ', 0x03}));   // Yes back in cyan on black
  EXPECT_EQ(ScreenCell(6, 3), (Cell{'Y', 0x03}));
  EXPECT_EQ(ScreenCell(10, 3), (Cell{' ', 0x1F}));  // " No " highlighted white on blue
  EXPECT_EQ(ScreenCell(11, 3), (Cell{'N', 0x1F}));
  EXPECT_EQ(ScreenCell(15, 3), (Cell{'A', 0x03}));

  // Accepting by initial highlights the chosen word first, then " \b " on black.
  Start(true);
  platform::TextBackground(0);
  FeedKeys("a");
  ChoiceBar(3, "Yes No Abort", 15, 1, 3, choice);
  EXPECT_EQ(choice, 3);
  EXPECT_EQ(ScreenCell(16, 3), (Cell{'b', 0x1F}));
  EXPECT_EQ(ScreenCell(6, 3), (Cell{'Y', 0x03}));
  EXPECT_EQ(ScreenCell(21, 3), (Cell{' ', 0x0F}));
  EXPECT_EQ(CursorX(), 22);
}

TEST_F(InputTest, SharedInitialTakesTheLastWord) {
  Start(true);
  std::uint8_t choice = 0;
  FeedKeys("a");
  ChoiceBar(3, "Abc Xyz Amber", 15, 1, 3, choice);
  EXPECT_EQ(choice, 3);
}

TEST_F(InputTest, PlainChoiceBarShowsInitialsAndTakesOnlyAnInitial) {
  Start(false);
  std::uint8_t choice = 0;
  FeedKeys("x\r \x1b[Ca");
  ChoiceBar(3, "Yes No Abort", 15, 1, 3, choice);
  EXPECT_EQ(choice, 3);
  EXPECT_EQ(ScreenRow(3).substr(4, 28), "[Y]es [N]o [A]bort -> Abort ");
  EXPECT_EQ(platform::TextAttr(), 0x07);
}

TEST_F(InputTest, ChoiceBarWithMoreWordsCountedThanGivenOffersOnlyThoseGiven) {
  Start(false);
  std::uint8_t choice = 0;
  FeedKeys("n");
  ChoiceBar(5, "Yes No", 15, 1, 3, choice);
  EXPECT_EQ(choice, 2);
  EXPECT_EQ(ScreenRow(3).substr(4, 16), "[Y]es [N]o -> No");
}

// The caller drops while the routine waits: it returns at once, its result as it was, and writes
// nothing more.
TEST_F(InputTest, HookTurningFalseMidWaitLeavesEverythingUnchanged) {
  enum class Routine { kEditor, kMasked, kChoice };
  for (bool colour : {true, false}) {
    for (Routine routine : {Routine::kEditor, Routine::kMasked, Routine::kChoice}) {
      Start(colour);
      Console().hook_enabled = true;
      Console().online_hook = CountingHook;
      hook_calls = 0;
      hook_true_for = 2;  // two keys are read, then the caller is gone
      FeedKeys("ab\rmore");
      std::string result = "before";
      std::uint8_t choice = 42;
      std::string masked = "x";
      switch (routine) {
        case Routine::kEditor: LineEditor(12, result, "", 15, 1); break;
        case Routine::kMasked: masked = MaskedRead(30); break;
        case Routine::kChoice: ChoiceBar(2, "Yes No", 15, 1, 3, choice); break;
      }
      EXPECT_EQ(result, "before");
      EXPECT_EQ(choice, 42);
      EXPECT_EQ(hook_calls, 3);
      if (routine == Routine::kMasked) {
        EXPECT_EQ(masked, "");
      }
      EXPECT_EQ(ScreenRow(3), row_when_gone);
      EXPECT_EQ(CursorX(), cursor_when_gone);
      EXPECT_EQ(platform::TextAttr(), attr_when_gone);
      EXPECT_EQ(platform::TakeTerminalOutput(), "");
    }
  }
}

TEST_F(InputTest, GoneCallerStopsTheWaitWithoutFurtherOutput) {
  Start(true);
  Console().hook_enabled = true;
  Console().online_hook = UntilFeedEmpty;
  std::string result = "kept";
  FeedKeys("ab");
  LineEditor(12, result, "", 15, 1);
  const std::string row_after = ScreenRow(3);
  EXPECT_EQ(result, "kept");
  EXPECT_EQ(row_after.substr(5, 2), "Ab");
  EXPECT_EQ(CursorX(), 8);  // no finishing blanks, no " \b "
  EXPECT_EQ(ScreenCell(19, 3).attr, 0x07);
  EXPECT_EQ(platform::TextAttr(), kWhiteOnBlue);  // the field colours stay set
}

struct CapitaliseCase {
  const char* in;
  const char* out;
};

TEST(CapitaliseWordsTest, UpperCasesEachWordStartAndLowerCasesTheRest) {
  const CapitaliseCase cases[] = {
      {"MY-FILE.ZIP", "My-File.Zip"},
      {"a/b c", "A/b C"},
      {"", ""},
      {"x", "X"},
      {"hello   world", "Hello   World"},
      {"!a:b[c`d@e", "!A:B[C`D@E"},
      {"1abc", "1abc"},
      {"a{b|c}d~e", "A{b|c}d~e"},
      {"\xE9t\xC9", "\xE9t\xC9"},  // bytes beyond ASCII stay
  };
  for (const CapitaliseCase& c : cases) EXPECT_EQ(CapitaliseWords(c.in), c.out) << c.in;
}

TEST(ConsoleSettingsTest, ProgramStartValues) {
  Console().colour_mode = false;
  Console().hook_enabled = true;
  ConsoleSettingsStartup();
  EXPECT_TRUE(Console().colour_mode);
  EXPECT_TRUE(Console().insert_mode);
  EXPECT_TRUE(Console().auto_capitals);
  EXPECT_FALSE(Console().hook_enabled);
  EXPECT_EQ(Console().online_hook, nullptr);
}

TEST(ColourSettersTest, ChangeColoursOnlyInColourMode) {
  platform::ResetConsoleForTest();
  ConsoleSettingsStartup();
  Console().colour_mode = false;
  CallerForeground(14);
  CallerBackground(1);
  EXPECT_EQ(platform::TextAttr(), 0x07);
  Console().colour_mode = true;
  CallerForeground(14);
  CallerBackground(1);
  EXPECT_EQ(platform::TextAttr(), 0x1E);
}

}  // namespace
