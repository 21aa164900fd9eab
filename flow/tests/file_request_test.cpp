// The file prompt, the scanning display and the question about each candidate, read off the screen
// in colour and in plain mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/host_link.h"
#include "console/input.h"
#include "flow/file_request.h"
#include "platform/crt.h"
#include "platform/testing.h"
#include "session/door.h"

namespace {

using platform::CursorX;
using platform::ScreenCell;
using platform::ScreenRow;

constexpr std::uint8_t kFrame = 9, kEmphasis = 14, kPrompt = 11;

// The console as the door's start-up leaves it for a caller with or without colour.
void StartCaller(bool colour) {
  platform::ResetConsoleForTest();
  // The terminal is drawn as the caller's would be: plain when the caller takes no colour.
  if (!colour) platform::SetLocalTerminalForTest(false, platform::Charset::kCp437);
  HostLinkStartup();
  Door() = DoorState{};
  Door().config.caller.uses_colour = colour ? 1 : 0;
  Door().config.frame_colour = kFrame;
  Door().config.emphasis_colour = kEmphasis;
  Door().config.prompt_colour = kPrompt;
  ConsoleSettingsStartup();
  SetUpCallerConsole();
  platform::GotoXY(1, 3);
}

// Only plain characters, backspaces and blanks reach a terminal without colour.
void ExpectNoControlSequence(const std::string& out) {
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}

TEST(FilePromptTest, AreaIsBracketedAndPaddedToEightColumnsButNeverCut) {
  struct Case {
    const char* area;
    const char* shown;
  };
  const Case cases[] = {
      {"UPLOADS", "[UPLOADS]  Enter Filename: "},
      {"ABCDEFGH", "[ABCDEFGH] Enter Filename: "},
      {"ABCDEFGHIJ", "[ABCDEFGHIJ] Enter Filename: "},
      {"", "[]         Enter Filename: "},
  };
  for (const bool colour : {true, false}) {
    for (const Case& c : cases) {
      StartCaller(colour);
      platform::TakeTerminalOutput();
      Door().current_area_name = c.area;
      ShowFilePrompt();
      const std::string shown = c.shown;
      EXPECT_EQ(ScreenRow(3).substr(0, shown.size()), shown) << c.area;
      EXPECT_EQ(CursorX(), static_cast<int>(shown.size()) + 1) << c.area;
      const std::size_t area_length = std::string(c.area).size();
      const int close = static_cast<int>(area_length) + 2;  // the column of "]"
      EXPECT_EQ(ScreenCell(1, 3).attr, colour ? kFrame : 0x07) << c.area;
      if (area_length > 0) {
        EXPECT_EQ(ScreenCell(2, 3).attr, colour ? kEmphasis : 0x07) << c.area;
      }
      EXPECT_EQ(ScreenCell(close, 3).attr, colour ? kFrame : 0x07) << c.area;
      EXPECT_EQ(ScreenCell(static_cast<int>(shown.size()) - 2, 3).attr, colour ? kPrompt : 0x07)
          << c.area;
      if (!colour) ExpectNoControlSequence(platform::TakeTerminalOutput());
    }
  }
}

TEST(ScanProgressTest, ColourClearsThePreviousNamePlainOnlyBacksOverIt) {
  for (const bool colour : {true, false}) {
    StartCaller(colour);
    platform::Write("Scanning ");
    platform::TakeTerminalOutput();
    ScanProgress("UPLOADS");
    ScanProgress("GAMES");
    FinishScanProgress();
    const std::string out = platform::TakeTerminalOutput();
    // A shorter name leaves the tail of the longer one on a plain terminal.
    EXPECT_EQ(ScreenRow(3).substr(0, 18), colour ? "Scanning GAMES    " : "Scanning GAMESDS  ");
    EXPECT_EQ(CursorX(), 15);
    if (!colour) {
      ExpectNoControlSequence(out);
      EXPECT_EQ(out, "UPLOADS" + std::string(7, '\b') + "GAMES");
    }
  }
}

// A search passes areas faster than they are drawn; whichever of them were drawn, the caller ends
// up with the screen that drawing every one would have left, the cursor after the last name.
TEST(ScanProgressTest, AreasPassedWithoutDrawingLeaveTheSameScreen) {
  const std::vector<std::string> names = {"LONGNAME", "AB", "XYZ", "GAMES", "Q", "MIDDLE", "AB"};
  for (const bool colour : {true, false}) {
    for (const bool question : {false, true}) {
      StartCaller(colour);
      platform::Write("Scanning ");
      platform::TakeTerminalOutput();
      std::string overlay;
      // Enough areas that most are passed within one drawing interval on any machine.
      for (int round = 0; round < 500; ++round) {
        for (const std::string& name : names) {
          ScanProgress(name);
          if (overlay.size() < name.size()) overlay.resize(name.size());
          overlay.replace(0, name.size(), name);
        }
      }
      if (question) {
        platform::FeedKeys("n");
        ConfirmMatch("FOO.ZIP");
        // The question stands after the area the candidate was found in (a plain terminal gets
        // there with blanks, over the tails of longer names).
        EXPECT_EQ(ScreenRow(3).substr(9, 11), "AB        F") << colour;
      } else {
        FinishScanProgress();
        EXPECT_EQ(ScreenRow(3).substr(0, 20), "Scanning " + (colour ? std::string("AB") : overlay) +
                                                   std::string(colour ? 9 : 3, ' '))
            << colour;
        EXPECT_EQ(CursorX(), 12) << colour;
      }
      if (!colour) ExpectNoControlSequence(platform::TakeTerminalOutput());
    }
  }
}

TEST(ConfirmMatchTest, CandidateStandsAtColumnTwentyAndTheAnswerIsMapped) {
  struct Case {
    bool colour;
    int from_column;  // where the cursor stands before the candidate is shown
    const char* key;
    std::uint8_t code;
  };
  const Case cases[] = {
      {true, 15, "y", 0},  {true, 15, "n", 1},  {true, 40, "a", 2},  {true, 40, "\r", 0},
      {false, 15, "y", 0}, {false, 15, "n", 1}, {false, 40, "a", 2}, {false, 40, "x\ry", 0},
  };
  for (const Case& c : cases) {
    StartCaller(c.colour);
    platform::Write(std::string(static_cast<std::size_t>(c.from_column - 1), '-'));
    platform::TakeTerminalOutput();
    platform::FeedKeys(c.key);
    EXPECT_EQ(ConfirmMatch("FOO.ZIP"), c.code) << c.colour << " " << c.key;
    const std::string row = ScreenRow(3);
    EXPECT_EQ(row.substr(19, 14), "FOO.ZIP       ") << c.colour << " " << c.key;
    if (c.colour) {
      EXPECT_EQ(ScreenCell(20, 3).attr, 0x0F);
      EXPECT_EQ(row.substr(33, 16), " Yes  No  Abort ");
      EXPECT_EQ(platform::TextAttr() & 0x0F, 3);  // back to the scanning colour
    } else {
      const std::string out = platform::TakeTerminalOutput();
      ExpectNoControlSequence(out);
      const std::string move = c.from_column < 20
                                   ? std::string(static_cast<std::size_t>(20 - c.from_column), ' ')
                                   : std::string(static_cast<std::size_t>(c.from_column - 20), '\b');
      EXPECT_EQ(out.substr(0, move.size() + 7), move + "FOO.ZIP") << c.key;
      EXPECT_EQ(row.substr(33, 22), "[Y]es [N]o [A]bort -> ");
      // Coming from the left the gap is filled with blanks, from the right it is backed over.
      EXPECT_EQ(row.substr(14, 5), c.from_column < 20 ? "     " : "-----");
    }
  }
}

TEST(ConfirmMatchTest, CallerGoneAtTheQuestionStopsTheSearch) {
  for (const bool colour : {true, false}) {
    StartCaller(colour);
    platform::SetConnectionLostForTest(true);
    EXPECT_EQ(ConfirmMatch("FOO.ZIP"), 2) << colour;
    platform::SetConnectionLostForTest(false);
  }
}

}  // namespace
