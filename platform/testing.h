// A test fixture for the console: keys typed into it, and the screen read back.
//
// How to use, in any unit test (GoogleTest):
//
//   #include "platform/testing.h"
//   #include "platform/crt.h"
//
//   TEST(SomethingTest, ...) {
//     platform::ResetConsoleForTest();   // blank screen, cursor at 1,1, attribute 7, no host,
//                                        // direct video, the keyboard empty
//     platform::FeedKeys("abc\r");       // bytes as a terminal sends them: "\x1b[C" is Right,
//                                        // "\r" Enter, "\x7f" Backspace
//     ... run the code under test (it writes with platform::Write, reads with ReadKey) ...
//     EXPECT_EQ(platform::ScreenRow(1).substr(0, 3), "abc");
//     EXPECT_EQ(platform::ScreenCell(1, 1), (platform::Cell{'a', 0x1F}));  // glyph, attribute
//     EXPECT_EQ(platform::CursorX(), 4);
//   }
//
// Coordinates are 1-based and absolute (not relative to the CRT window). Once every fed key has
// been read, the keyboard behaves as a caller who has gone: KeyPressed answers true and ReadKey
// gives Enter (13) at once, so a test that feeds too few keys ends instead of hanging. FeedEmpty()
// tells whether everything fed has been read (an online hook can return !FeedEmpty() to model a
// caller who drops while the door waits).
//
// The screen's terminal output (ANSI, utf8) is collected and can be read with
// TakeTerminalOutput(). InstallHostForTest() adds the host's resident interface as ORVANE_HOST
// would, with the caller's keys fed by FeedKeys and the caller's screen and output readable too.
#pragma once

#include <string>
#include <string_view>

#include "platform/screen.h"
#include "platform/settings.h"

namespace platform {

void ResetConsoleForTest();
// As ResetConsoleForTest, then the host's resident interface installed; the caller's terminal in
// ANSI or plain mode.
void InstallHostForTest(bool caller_ansi);
// The local screen's terminal mode and charset (ANSI utf8 after a reset).
void SetLocalTerminalForTest(bool ansi, Charset charset);

void FeedKeys(std::string_view bytes);
bool FeedEmpty();
// The caller's connection gone (as after a hang-up) or back.
void SetConnectionLostForTest(bool lost);

// The local screen (the one the emulated BIOS draws; without a host the only one).
std::string ScreenRow(int y);  // the 80 glyph bytes of row y
Cell ScreenCell(int x, int y);
int CursorX();
int CursorY();
// Bytes sent to the local screen's terminal since the last call (the cursor is placed first, as
// before the door waits for a key).
std::string TakeTerminalOutput();

// The caller's screen and connection, with the host installed.
std::string CallerScreenRow(int y);
Cell CallerScreenCell(int x, int y);
std::string TakeCallerOutput();

}  // namespace platform
