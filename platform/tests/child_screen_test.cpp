// A child program on the PC screen: its text translated to CP437 and written as the video BIOS
// teletype writes it, on the caller's screen and the local one alike, and the caller's keys to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_text.h"
#include "platform/console_io.h"
#include "platform/crt.h"
#include "platform/exec.h"
#include "platform/testing.h"
#include "scratch.h"

namespace {

// One decoder takes all the pieces, so a sequence cut at the end of one is completed by the next.
// FinishChildText then settles what is still incomplete, as '?'.
std::string Decode(bool utf8, std::initializer_list<std::string> pieces) {
  platform::ChildTextDecoder decoder;
  decoder.utf8 = utf8;
  std::string out;
  for (const std::string& piece : pieces) platform::DecodeChildText(decoder, piece, out);
  platform::FinishChildText(decoder, out);
  return out;
}

// The pty masters the door holds: the descriptors open on the multiplexer.
std::vector<int> PtyMasters() {
  std::vector<int> masters;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.find("ptmx") != std::string::npos) masters.push_back(std::stoi(entry.path().filename()));
  }
  return masters;
}

TEST(ChildTextTest, Utf8BecomesCp437WhereItHasTheCharacterElseAQuestionMark) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  // Literals are split after a hex escape where the next character is itself a hex digit, since
  // "\xA35" would be read as one escape. A malformed sequence gives one '?' however many bytes it
  // has, and the byte that breaks it is kept: C3 then 'A' gives "?A". The bullet is CP437 byte 7,
  // which the teletype would take as BEL, so it becomes '?', while byte 1 is drawn.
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
    // The caller is in plain mode, which sends no positioning or colours, so an escape byte in the
    // caller's output could only come from the child.
    platform::InstallHostForTest(false);
    platform::CurrentSettings().locale_utf8 = true;
  }
  void TearDown() override {
    platform::ResetConsoleForTest();
    ScratchDir::TearDown();
  }
  // Runs a shell script of the scratch directory on the PC screen.
  platform::ExecResult OnScreen(const std::string& script) {
    // The file is written as child.sh but run as CHILD.SH, so each run also depends on the name
    // being found regardless of case.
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
  // The script's printf turns \t, \007 and the octal bytes into real ones. The tab after "one"
  // moves from column 4 to column 9, ESC takes a cell as a glyph, BEL takes none, and bytes 303
  // 274 (octal) are a u umlaut, 0x81 in CP437.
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
  // Three lines starting on row 2 end on row 5. They end in a bare newline, yet the column is 1
  // again, so a newline from the child also returns the carriage.
  EXPECT_EQ(platform::CursorY(), 5);
  const std::string sent = platform::TakeCallerOutput();
  EXPECT_EQ(sent.find('\x1b'), std::string::npos) << "nothing the child prints drives the terminal";
  EXPECT_NE(sent.find("one     tab"), std::string::npos);
}

TEST_F(ChildScreenTest, TheCallersKeysReachTheChild) {
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  platform::KeySource& caller = platform::CallerKeyboard();
  // Drops the feed that SetUp installed; the caller's keys now come from a pipe, as they would
  // from a connection.
  caller = platform::KeySource{};
  caller.kind = platform::KeySource::Kind::kFd;
  caller.fd = keys[0];
  caller.is_connection = true;
  // The keys wait in the pipe before the child starts. The shell's read ends at a newline while
  // Enter arrives as CR, so the answer is complete only if that CR reaches the child as a line
  // end.
  ASSERT_EQ(write(keys[1], "yes\r", 4), 4);
  const platform::ExecResult result = OnScreen("printf 'Overwrite? '; read a; echo \"got $a\"");
  EXPECT_EQ(result.status, 0);
  bool answered = false;
  // The row holding the answer depends on how the typed keys are echoed, so a match on any row
  // will do.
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
  // Both results matter: a caller that looks only at the status must still see a failure.
  EXPECT_FALSE(result.started);
  EXPECT_NE(result.status, 0);
}

TEST_F(ChildScreenTest, EachChildGetsAPtyNoProcessHadAndTheReadyOneIsLockedUntilItsRun) {
  // The first child leaves something behind on its pty that outlives the master's hang-up.
  platform::ExecResult result = OnScreen(
      "tty > first.txt\n"
      "trap '' HUP\n"
      "sleep 30 3>&2 > /dev/null 2>&1 &\n"
      "echo $! > left.txt");
  ASSERT_EQ(result.status, 0);
  const pid_t left = std::stoi(Read("left.txt"));
  // The wait for a key that follows a run closes the used master and makes the next pty ready.
  platform::TidyChildPtys();
  const std::vector<int> masters = PtyMasters();
  ASSERT_EQ(masters.size(), 1u) << "the used one closed, one ready";
  unsigned ready_number = 0;
  ASSERT_EQ(ioctl(masters[0], TIOCGPTN, &ready_number), 0);
  const std::string ready_name = "/dev/pts/" + std::to_string(ready_number);
  const int early = open(ready_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_LT(early, 0) << "nobody opens the ready pty before its run";
  if (early >= 0) close(early);

  result = OnScreen("tty > second.txt\nstty size > size.txt");
  EXPECT_EQ(result.status, 0);
  kill(left, SIGKILL);
  EXPECT_EQ(Read("second.txt"), ready_name + "\n") << "the run takes the ready pty";
  EXPECT_NE(Read("second.txt"), Read("first.txt"));
  EXPECT_EQ(Read("size.txt"), "25 80\n");
}

TEST_F(ChildScreenTest, ARunAfterAPtyCouldNotBeMadeReadyMakesItsOwn) {
  ASSERT_EQ(OnScreen("true").status, 0);  // nothing ready now, the used one set aside
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlimit none{0, files.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  platform::ExpectRunOnScreen();
  platform::TidyChildPtys();  // no descriptor can be opened
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  EXPECT_TRUE(PtyMasters().empty());

  const platform::ExecResult result = OnScreen("[ -t 0 ] && stty size && echo on its own pty");
  EXPECT_EQ(result.status, 0);
  bool shown = false;
  for (int y = 1; y <= 25; ++y) shown = shown || platform::ScreenRow(y).find("on its own pty") != std::string::npos;
  EXPECT_TRUE(shown);
}

TEST_F(ChildScreenTest, HeldTextIsSentOnceTheProgramStarts) {
  for (const bool on_screen : {true, false}) {
    platform::InstallHostForTest(false);
    platform::UseBiosOutput(true);
    // The caller's connection is a pipe the program can read (its descriptor 9).
    int link[2];
    ASSERT_EQ(pipe(link), 0);
    ASSERT_NE(link[1], 9);
    if (link[0] != 9) {
      ASSERT_EQ(dup2(link[0], 9), 9);
      close(link[0]);
    }
    platform::Terminal& caller = platform::CallerDisplay().term;
    caller.capture = false;
    caller.fd = link[1];
    Put("child.sh", "#!/bin/sh\ntimeout 5 sh -c 'IFS= read -r line; printf %s \"$line\"' <&9 > got.txt\n");
    chmod((root_ + "/child.sh").c_str(), 0755);
    {
      const platform::HeldOutput held;
      platform::WriteLn("Please Wait ...");
      platform::ExecLimits limits;
      limits.on_screen = on_screen;
      EXPECT_EQ(platform::RunExternal("CHILD.SH", "", limits).status, 0);
    }
    EXPECT_EQ(Read("got.txt"), "Please Wait ...\r") << (on_screen ? "on the screen" : "on the door's terminal");
    close(9);
    caller.fd = -1;
    close(link[1]);
  }
}

}  // namespace
