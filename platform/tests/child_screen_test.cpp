// A child program on the PC screen: its text translated to CP437 and written as the video BIOS
// teletype writes it, on the caller's screen and the local one alike, and the caller's keys to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/child_text.h"
#include "platform/console_io.h"
#include "platform/crt.h"
#include "platform/exec.h"
#include "platform/testing.h"
#include "scratch.h"

namespace {

std::string Decode(bool utf8, std::initializer_list<std::string> pieces) {
  platform::ChildTextDecoder decoder;
  decoder.utf8 = utf8;
  std::string out;
  for (const std::string& piece : pieces) platform::DecodeChildText(decoder, piece, out);
  platform::FinishChildText(decoder, out);
  return out;
}

TEST(ChildTextTest, Utf8BecomesCp437WhereItHasTheCharacterElseAQuestionMark) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"letters of the PC", "M\xC3\xBCller Fran\xC3\xA7" "ais Caf\xC3\xA9 \xC2\xA3" "5",
       "M\x81ller Fran\x87" "ais Caf\x82 \x9C" "5"},
      {"drawing characters", "\xE2\x94\x80\xE2\x96\x88", "\xC4\xDB"},
      {"a glyph the teletype does not act on", "\xE2\x98\xBA", "\x01"},
      {"a glyph whose byte would ring the bell", "\xE2\x80\xA2", "?"},
      {"no CP437 character", "\xE2\x82\xAC", "?"},
      {"controls stay for the teletype", "a\x1b[2J\r\n\t\b\a", "a\x1b[2J\r\n\t\b\a"},
      {"a C1 control", "\xC2\x9B" "6n", "?6n"},
      {"a stray byte", "a\xFF" "b\x80", "a?b?"},
      {"a sequence cut short", "\xC3" "A", "?A"},
      {"cut short at the end", "ok\xE2\x94", "ok?"},
      {"overlong", "\xC0\xAF", "?"},
      {"a surrogate", "\xED\xA0\x80", "?"},
      {"beyond Unicode", "\xF4\x90\x80\x80", "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(true, {c.in}), c.out) << c.what;
  // A character split between two reads is still one character.
  EXPECT_EQ(Decode(true, {"\xC3", "\xBC", "\xE2\x94", "\x80"}), "\x81\xC4");
  // In a locale that is not UTF-8 nothing above ASCII can be known.
  EXPECT_EQ(Decode(false, {"Caf\xE9\x1b"}), "Caf?\x1b");
}

class ChildScreenTest : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    platform::InstallHostForTest(false);
    platform::CurrentSettings().locale_utf8 = true;
  }
  void TearDown() override {
    platform::ResetConsoleForTest();
    ScratchDir::TearDown();
  }
  // Runs a shell script of the scratch directory on the PC screen.
  platform::ExecResult OnScreen(const std::string& script) {
    Put("child.sh", "#!/bin/sh\n" + script + "\n");
    chmod((root_ + "/child.sh").c_str(), 0755);
    platform::ExecLimits limits;
    limits.on_screen = true;
    return platform::RunExternal("CHILD.SH", "", limits);
  }
};

TEST_F(ChildScreenTest, WhatTheChildPrintsIsOnBothScreensAsTheTeletypeWritesIt) {
  platform::UseBiosOutput(true);
  platform::GotoXY(1, 2);
  const platform::ExecResult result =
      OnScreen("printf 'one\\ttab\\nE\\033]0;X\\007T\\033[2Jz\\nM\\303\\274ller\\n'; exit 3");
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(platform::ScreenRow(2).substr(0, 12), "one     tab ");
  EXPECT_EQ(platform::ScreenRow(3).substr(0, 12), "E\x1b]0;XT\x1b[2Jz");
  EXPECT_EQ(platform::ScreenRow(4).substr(0, 7), "M\x81ller ");
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(platform::CallerScreenRow(y), platform::ScreenRow(y)) << y;
  // The door's own text goes on where the child left the cursor.
  EXPECT_EQ(platform::CursorX(), 1);
  EXPECT_EQ(platform::CursorY(), 5);
  const std::string sent = platform::TakeCallerOutput();
  EXPECT_EQ(sent.find('\x1b'), std::string::npos) << "nothing the child prints drives the terminal";
  EXPECT_NE(sent.find("one     tab"), std::string::npos);
}

TEST_F(ChildScreenTest, TheCallersKeysReachTheChild) {
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  platform::KeySource& caller = platform::CallerKeyboard();
  caller = platform::KeySource{};
  caller.kind = platform::KeySource::Kind::kFd;
  caller.fd = keys[0];
  caller.is_connection = true;
  ASSERT_EQ(write(keys[1], "yes\r", 4), 4);
  const platform::ExecResult result = OnScreen("printf 'Overwrite? '; read a; echo \"got $a\"");
  EXPECT_EQ(result.status, 0);
  bool answered = false;
  for (int y = 1; y <= 25; ++y) answered = answered || platform::ScreenRow(y).find("got yes ") != std::string::npos;
  EXPECT_TRUE(answered) << platform::ScreenRow(1) << "\n" << platform::ScreenRow(2);
  close(keys[0]);
  close(keys[1]);
}

TEST_F(ChildScreenTest, TheChildLeadsASessionWhoseTerminalIsItsPty) {
  // Fields of /proc/PID/stat: 5 its group, 6 its session, 7 its controlling terminal (major * 256
  // + minor), 8 that terminal's foreground group; /dev/tty opens only with a controlling terminal.
  const platform::ExecResult result = OnScreen(
      "terminal=$(( 0x$(stat -L -c %t /proc/$$/fd/0) * 256 + 0x$(stat -L -c %T /proc/$$/fd/0) ))\n"
      "set -- $(cat /proc/$$/stat)\n"
      "[ \"$5\" = $$ ] || exit 11\n"
      "[ \"$6\" = $$ ] || exit 12\n"
      "[ \"$7\" = \"$terminal\" ] || exit 13\n"
      "[ \"$8\" = $$ ] || exit 14\n"
      ": > /dev/tty || exit 15\n"
      "grep -q '^SigBlk:[[:space:]]*0*$' /proc/$$/status || exit 16\n"
      "echo own terminal");
  EXPECT_EQ(result.status, 0);
  bool shown = false;
  for (int y = 1; y <= 25; ++y) shown = shown || platform::ScreenRow(y).find("own terminal") != std::string::npos;
  EXPECT_TRUE(shown);
}

TEST_F(ChildScreenTest, AProgramThatCannotStartIsStillAFailure) {
  platform::ExecLimits limits;
  limits.on_screen = true;
  const platform::ExecResult result = platform::RunExternal("NOSUCH.EXE", "", limits);
  EXPECT_FALSE(result.started);
  EXPECT_NE(result.status, 0);
}

}  // namespace
