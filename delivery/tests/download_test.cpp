// The download dialogue: re-compression, the ratio, the transfer program and the statistics.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "archive/archiver_config.h"
#include "archive/runner.h"
#include "common/counted_string.h"
#include "delivery/download.h"
#include "delivery/marking.h"
#include "delivery/tests/screen_fixture.h"
#include "hostdata/host_files.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "tools/hostbuild/hostbuild.h"

namespace {

using namespace delivery_test;

// Queues a caller's keys, runs Download or MarkFiles to the end, and then judges the run by the
// screen text, the arguments a shell script in the transfer program's place wrote down, and the
// bytes of the user file. Members, programs and host data are files in the scratch directory, so
// they must be there and the keys queued before the call. A local visit needs only the fixture's
// set-up; tests that reach a real transfer or the statistics first call RemoteCaller, which writes
// the host files and loads them into Door(). MarkTest builds on the same fixture, since a marked
// batch ends in the same dialogue.
constexpr std::size_t kUserStart = 140;  // record 1 of USER.SL2
// These offsets count from the start of the record, not of the file: the download count lies at
// byte 140 + 232 = 372 of USER.SL2.
constexpr std::size_t kDownloadedK = 228;
constexpr std::size_t kDownloads = 232;
constexpr std::size_t kUploadedK = 220;

// A transfer program that notes its arguments; `tail` ends it (an exit code, a signal).
void MakeProgram(const std::string& name, const std::string& tail = "exit 0") {
  // The arguments are appended before the tail runs, so a failing program is logged too. Runs add
  // up in ARGS.TXT, one line for each, so a test that loops and compares the whole text has to
  // remove the file first.
  PutFile(name, "#!/bin/sh\necho \"$@\" >> ARGS.TXT\n" + tail + "\n");
  fs::permissions(name, fs::perms::owner_all);
}

// An empty result means that no script from MakeProgram ran, as the first run creates the file.
std::string ProgramArgs() { return fs::exists("ARGS.TXT") ? GetFile("ARGS.TXT") : std::string(); }

// The new archive takes its name from the clock: at five seconds it is 5.ZIP, which lets the tests
// name it in advance.
platform::TimeOfDay AtFiveSeconds() { return {0, 0, 5, 0}; }

class DownloadTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // Compression runs the real zip program unless a test replaces this line with another packer.
    ParseConfigLine("TOARC: \"ZIP\" \"zip\" \"-q -j\"");
    fs::create_directories("TEMP$$.$$");
  }
  void TearDown() override {
    // The close comes before the base class clears the console and before the scratch directory, a
    // member, is destroyed.
    if (config_open_) CloseConfig();
    ScreenTest::TearDown();
  }

  // Host data for a remote caller, read as the door's start-up reads it.
  void RemoteCaller(std::uint8_t ratio = 0, std::int32_t uploaded_k = 100, std::int32_t downloaded_k = 3,
                    bool colour = true) {
    // Tests call this in a loop, so a configuration still open from the last round is closed
    // first, before ResetCaller replaces the door's state. The flag then stays false until
    // ReadConfig has run; if writing the host data fails, the assertion leaves this method early
    // and TearDown has nothing to close.
    if (config_open_) CloseConfig();
    config_open_ = false;
    ResetCaller(colour);
    hostbuild::Description description;
    description.config.remote = 1;
    description.config.colour = colour ? 1 : 0;
    description.config.com_port = 2;
    hostbuild::UserSpec user;
    user.name = "SOME ONE";
    user.file_level = 10;
    user.ratio = ratio;
    user.uploaded_k = uploaded_k;
    user.downloaded_k = downloaded_k;
    // The starting count behind the later expectations: 8 after one delivery, still 7 after a
    // failed one.
    user.downloads = 7;
    description.users.push_back(user);
    std::string error;
    ASSERT_TRUE(hostbuild::WriteHostData(description, fs::current_path().string(), error)) << error;
    ReadConfig(Door().config);
    config_open_ = true;
    // ReadUser needs the user number that ReadConfig has just filled in, so the two can't change
    // places.
    ReadUser(Door().config.caller_user_number, Door().user);
  }

  // Read from disk at each call, so it shows what the door has written and not its copy in memory.
  std::string UserBytes() { return GetFile("USER.SL2").substr(kUserStart, 256); }
  std::int32_t UserField(std::size_t offset) {
    const std::string record = UserBytes();
    return ReadI32LE(reinterpret_cast<const std::uint8_t*>(record.data()), offset);
  }

  bool config_open_ = false;
  FileAreaRecord area_;
};

TEST_F(DownloadTest, LocalVisitShowsTheCommandLineAndRunsNothing) {
  PutFile("TEMP$$.$$/README.TXT", "hello\r\n");
  MakeProgram("DSZ.EXE");
  // The keys answer three questions in turn: the member's name ended by Enter, n to compression, z
  // for the protocol. The name is typed in lower case and still finds README.TXT.
  platform::FeedKeys("readme.txt\rnz");
  Download(area_, false);
  EXPECT_TRUE(OnScreen("DSZ.EXE port 2 sz TEMP$$.$$\\README.TXT")) << ScreenText();
  EXPECT_EQ(ProgramArgs(), "");
  EXPECT_FALSE(OnScreen("Updating Status"));
}

TEST_F(DownloadTest, ProtocolLettersFollowTheChoice) {
  const std::pair<const char*, const char*> cases[] = {{"z", " sz "}, {"y", " sb "}, {"x", " sx "}};
  for (const auto& [key, letters] : cases) {
    // A fresh screen each round, or the command line of the round before could satisfy the check.
    ResetCaller(true);
    PutFile("TEMP$$.$$/README.TXT", "hello\r\n");
    MakeProgram("DSZ.EXE");
    platform::FeedKeys(std::string("readme.txt\rn") + key);
    Download(area_, false);
    EXPECT_TRUE(OnScreen(std::string("DSZ.EXE port 2") + letters + "TEMP$$.$$\\README.TXT")) << key;
  }
}

TEST_F(DownloadTest, TransferProgramsAreLookedForInOrder) {
  struct Case {
    std::vector<const char*> present;
    const char* used;
  };
  // Each case drops the program that won the case before, so the four together prove the whole
  // order: GSZ.COM, GSZ.EXE, DSZ.EXE, DSZ.COM.
  const Case cases[] = {
      {{"DSZ.COM", "DSZ.EXE", "GSZ.EXE", "GSZ.COM"}, "GSZ.COM"},
      {{"DSZ.COM", "DSZ.EXE", "GSZ.EXE"}, "GSZ.EXE"},
      {{"DSZ.COM", "DSZ.EXE"}, "DSZ.EXE"},
      {{"DSZ.COM"}, "DSZ.COM"},
  };
  for (const Case& c : cases) {
    ResetCaller(true);
    // Programs left by an earlier case rank higher and would win again, so all four names go
    // first.
    for (const char* name : {"GSZ.COM", "GSZ.EXE", "DSZ.EXE", "DSZ.COM"}) fs::remove(name);
    for (const char* name : c.present) MakeProgram(name);
    PutFile("TEMP$$.$$/README.TXT", "hello\r\n");
    platform::FeedKeys("readme.txt\rnz");
    Download(area_, false);
    EXPECT_TRUE(OnScreen(std::string(c.used) + " port 2 sz TEMP$$.$$\\README.TXT")) << c.used;
  }
}

TEST_F(DownloadTest, NoTransferProgramEndsTheDoorWithCodeOne) {
  PutFile("TEMP$$.$$/README.TXT", "hello\r\n");
  platform::FeedKeys("readme.txt\rnz");
  // Starts at 0 so that a download which returns normally, without the halt, fails the test.
  int code = 0;
  try {
    Download(area_, false);
  } catch (const platform::HaltRequest& halt) {
    code = halt.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(OnScreen("GSZ or DSZ not found! Ack!"));
}

TEST_F(DownloadTest, MissingOrUnchosenMemberIsNotFound) {
  PutFile("TEMP$$.$$/README.TXT", "hello\r\n");
  // The first name matches nothing; the second is only the beginning of README.TXT and is followed
  // by q. Both must stop before the compression question.
  for (const char* keys : {"nothing\r", "read\rq"}) {
    ResetCaller(true);
    platform::FeedKeys(keys);
    Download(area_, false);
    EXPECT_TRUE(OnScreen("File Not Found!")) << keys;
    EXPECT_FALSE(OnScreen("Should I compress")) << keys;
  }
}

TEST_F(DownloadTest, DeliveredDownloadIsCountedOnTheRecordAsItIsNow) {
  RemoteCaller();
  PutFile("TEMP$$.$$/README.TXT", std::string(1023, 'r'));
  MakeProgram("DSZ.EXE");
  // Another node changes the record meanwhile: its changes must survive the door's update.
  std::string users = GetFile("USER.SL2");
  auto* record = reinterpret_cast<std::uint8_t*>(users.data()) + kUserStart;
  // The door has already read a count of 7. Only if it reads the record again before adding does
  // the result become 21; adding to its own copy would give 8.
  WriteI32LE(record, kDownloads, 20);
  WriteI32LE(record, kUploadedK, 555);
  record[100] = 0x5A;
  PutFile("USER.SL2", users);
  const std::string before = UserBytes();

  platform::FeedKeys("readme.txt\rnz");
  Download(area_, false);
  EXPECT_TRUE(OnScreen("Updating Status... "));
  EXPECT_EQ(ProgramArgs(), "port 2 sz TEMP$$.$$/README.TXT\n");
  EXPECT_EQ(UserField(kDownloads), 21);
  EXPECT_EQ(UserField(kDownloadedK), 3);  // 1023 bytes are no whole kilobyte
  EXPECT_EQ(UserField(kUploadedK), 555);
  std::string after = UserBytes();
  // The old count is put back into the new record, so one comparison covers the other 252 bytes,
  // the marker at byte 100 among them.
  std::memcpy(after.data() + kDownloads, before.data() + kDownloads, 4);
  EXPECT_EQ(after, before);  // nothing else changed
  EXPECT_EQ(Door().user.downloads, 21);
  EXPECT_EQ(Door().user.downloaded_k, 3);
}

TEST_F(DownloadTest, CountersAtTheTopOfTheirRangeWrapAsTheHostsDid) {
  RemoteCaller();
  // 2048 bytes are exactly 2 K, so the two counters pass the top by different amounts: the count
  // by 1, to the lowest value, and the kilobytes by 2, to one above it.
  PutFile("TEMP$$.$$/README.TXT", std::string(2048, 'r'));
  MakeProgram("DSZ.EXE");
  std::string users = GetFile("USER.SL2");
  auto* record = reinterpret_cast<std::uint8_t*>(users.data()) + kUserStart;
  WriteI32LE(record, kDownloads, 2147483647);
  WriteI32LE(record, kDownloadedK, 2147483647);
  PutFile("USER.SL2", users);

  platform::FeedKeys("readme.txt\rnz");
  Download(area_, false);
  // Written as a subtraction because 2147483648 doesn't fit an int, so the lowest value can't be
  // written as one negated literal.
  EXPECT_EQ(UserField(kDownloads), -2147483647 - 1);
  EXPECT_EQ(UserField(kDownloadedK), -2147483647);
}

TEST_F(DownloadTest, UndeliveredTransfersChangeNothing) {
  struct Case {
    const char* what;
    std::string program;  // its text; empty: not executable
  };
  const Case cases[] = {
      {"exit code 1", "#!/bin/sh\nexit 1\n"},
      {"ended by a hang-up signal (low byte 0)", "#!/bin/sh\nkill -HUP $$\n"},
      {"a program that cannot be started", ""},
  };
  for (const Case& c : cases) {
    RemoteCaller();
    // 5000 bytes would add 4 K if they were counted, so a wrong update shows in the kilobytes as
    // well as in the count.
    PutFile("TEMP$$.$$/README.TXT", std::string(5000, 'r'));
    fs::remove("DSZ.EXE");
    if (c.program.empty()) {
      // The file exists but has no execute permission: the search for a transfer program finds it
      // and only the start fails. That is a different path from having no program at all, which
      // halts the door.
      PutFile("DSZ.EXE", "MZ not a program here");
      fs::permissions("DSZ.EXE", fs::perms::owner_read | fs::perms::owner_write);
    } else {
      PutFile("DSZ.EXE", c.program);
      fs::permissions("DSZ.EXE", fs::perms::owner_all);
    }
    const std::string before = GetFile("USER.SL2");
    platform::FeedKeys("readme.txt\rnz");
    Download(area_, false);
    EXPECT_FALSE(OnScreen("Updating Status")) << c.what;
    if (c.program.empty()) {
      // Told as the runner tells it, with the wait for Enter.
      EXPECT_TRUE(OnScreen("Could not start DSZ.EXE")) << ScreenText();
      EXPECT_TRUE(OnScreen("ErrHi: 0 ErrLo: 5")) << ScreenText();
      EXPECT_TRUE(OnScreen("Report this error to sysop and press enter to continue")) << ScreenText();
    }
    // The whole file is compared, so a write to any other part of it would show too.
    EXPECT_EQ(GetFile("USER.SL2"), before) << c.what;
    EXPECT_EQ(Door().user.downloads, 7) << c.what;
  }
}

TEST_F(DownloadTest, RecompressedArchiveIsWeighedSentAndErased) {
  // 100 K of one letter would overrun a ratio of 1; packed, it weighs nothing. A plain caller, so
  // that no screen clearing hides what was shown.
  RemoteCaller(1, 1, 0, false);
  area_.cost_factor = 10;
  platform::SetClockForTest(AtFiveSeconds);
  PutFile("TEMP$$.$$/README.TXT", std::string(100 * 1024, 'a'));
  MakeProgram("DSZ.EXE");
  // Here y asks for compression and z then picks the protocol. The ratio is checked between the
  // two, on the size of the new archive.
  platform::FeedKeys("readme.txt\ryz");
  Download(area_, false);
  EXPECT_TRUE(OnScreen("New File Name is 5.ZIP")) << ScreenText();
  EXPECT_FALSE(OnScreen("overrun your ratio"));
  EXPECT_TRUE(OnScreen("DSZ.EXE port 2 sz TEMP$$.$$\\5.ZIP"));
  const std::string args = ProgramArgs();
  // The packer chooses the case of the ending on disk, while the screen shows the name in
  // capitals; either spelling is accepted here and in the checks for erasure.
  EXPECT_TRUE(args == "port 2 sz TEMP$$.$$/5.zip\n" || args == "port 2 sz TEMP$$.$$/5.ZIP\n") << args;
  EXPECT_FALSE(fs::exists("TEMP$$.$$/5.zip") || fs::exists("TEMP$$.$$/5.ZIP"));
  EXPECT_TRUE(fs::exists("TEMP$$.$$/README.TXT"));
  EXPECT_EQ(UserField(kDownloads), 8);
  // The packed archive is smaller than 1024 bytes, so the delivery adds 1 to the count and 0 to
  // the kilobytes.
  EXPECT_EQ(UserField(kDownloadedK), 0);
}

TEST_F(DownloadTest, UnpackedMemberOverRatioIsRefused) {
  RemoteCaller(1, 1, 0);
  area_.cost_factor = 10;
  PutFile("TEMP$$.$$/README.TXT", std::string(100 * 1024, 'a'));
  MakeProgram("DSZ.EXE");
  platform::FeedKeys("readme.txt\rnz");
  Download(area_, false);
  // The row is needed for the colour check, and row 0 is not on the screen, so the test stops here
  // if the text is missing.
  const int row = RowOf("Picking that file would overrun your ratio");
  ASSERT_NE(row, 0);
  // The mask keeps the low four bits, the text colour, and leaves the background out.
  EXPECT_EQ(platform::ScreenCell(1, row).attr & 0x0F, Door().config.emphasis_colour);
  EXPECT_FALSE(OnScreen("Protocol?"));
  EXPECT_EQ(ProgramArgs(), "");
}

TEST_F(DownloadTest, AbortAfterRecompressionErasesTheArchiveAndRunsNothing) {
  platform::SetClockForTest(AtFiveSeconds);
  PutFile("TEMP$$.$$/README.TXT", std::string(3000, 'a'));
  MakeProgram("DSZ.EXE");
  // The last key, a, aborts at the protocol question, when the archive already exists; it must be
  // erased on this path just as after a transfer.
  platform::FeedKeys("readme.txt\rya");
  Download(area_, false);
  EXPECT_TRUE(OnScreen("New File Name is 5.ZIP"));
  EXPECT_FALSE(fs::exists("TEMP$$.$$/5.zip") || fs::exists("TEMP$$.$$/5.ZIP"));
  EXPECT_FALSE(OnScreen("port 2"));
  EXPECT_EQ(ProgramArgs(), "");
}

TEST_F(DownloadTest, RatioRefusalAfterRecompressionErasesTheNewArchive) {
  // Already beyond a ratio of 1, so even the small new archive is refused.
  RemoteCaller(1, 1, 5);
  area_.cost_factor = 10;
  platform::SetClockForTest(AtFiveSeconds);
  PutFile("TEMP$$.$$/README.TXT", std::string(3000, 'a'));
  MakeProgram("DSZ.EXE");
  platform::FeedKeys("readme.txt\ryz");
  Download(area_, false);
  EXPECT_TRUE(OnScreen("New File Name is 5.ZIP")) << ScreenText();
  EXPECT_TRUE(OnScreen("Picking that file would overrun your ratio"));
  EXPECT_FALSE(OnScreen("Protocol?"));
  EXPECT_FALSE(fs::exists("TEMP$$.$$/5.zip") || fs::exists("TEMP$$.$$/5.ZIP"));
  // Only the archive made for this download is erased; the extracted member stays for the caller's
  // next choice.
  EXPECT_TRUE(fs::exists("TEMP$$.$$/README.TXT"));
  EXPECT_EQ(ProgramArgs(), "");
}

TEST_F(DownloadTest, PlainCallerGetsTheTwoPromptColoursAndNoOther) {
  // The compression question and the packing notice set their colours for every caller; the ratio
  // refusal's colour and the screen clearing are the caller's choice.
  RemoteCaller(1, 1, 5, false);
  area_.cost_factor = 10;
  platform::SetClockForTest(AtFiveSeconds);
  PutFile("TEMP$$.$$/README.TXT", std::string(3000, 'a'));
  // No protocol key and no transfer program are needed, as the refusal comes before either is
  // asked for.
  platform::FeedKeys("readme.txt\ry");
  platform::TextColor(14);  // whatever the screen before left
  Download(area_, false);
  const int question = RowOf("Should I compress the file(s) before you download them? ");
  const int notice = RowOf("PLEASE WAIT -- Creating 5.ZIP");
  const int refusal = RowOf("Picking that file would overrun your ratio");
  ASSERT_NE(question, 0) << ScreenText();
  ASSERT_NE(notice, 0) << ScreenText();
  ASSERT_NE(refusal, 0) << ScreenText();
  EXPECT_EQ(platform::ScreenCell(1, question).attr & 0x0F, 7);
  EXPECT_EQ(platform::ScreenCell(1, notice).attr & 0x0F, 3);
  EXPECT_NE(platform::ScreenCell(1, refusal).attr & 0x0F, Door().config.emphasis_colour);
  EXPECT_TRUE(OnScreen("File to Download:")) << "no clearing after the packer";
}

TEST_F(DownloadTest, FailingPackerShowsItsText) {
  // The command false does nothing but return a failure code, so no archive is made.
  ParseConfigLine("TOARC: \"ZIP\" \"false\" \"\"");
  PutFile("TEMP$$.$$/README.TXT", std::string(3000, 'a'));
  MakeProgram("DSZ.EXE");
  // The closing Enter answers the wait after the error text; in the ceiling test below there is no
  // such wait, and its keys end at y.
  platform::FeedKeys("readme.txt\ry\r");
  Download(area_, false);
  EXPECT_TRUE(OnScreen("Device Error or Low Mem")) << ScreenText();
  EXPECT_FALSE(OnScreen("Protocol?"));
  EXPECT_EQ(ProgramArgs(), "");
}

// A packer that writes past the ceiling is stopped: the caller hears why in one line, with no
// wait for Enter, and nothing is sent.
TEST_F(DownloadTest, PackerPastTheCeilingIsStoppedAndNothingSent) {
  // The settings are shared by the whole process, so they are put back right after the call,
  // before the checks.
  const platform::Settings saved = platform::CurrentSettings();
  platform::CurrentSettings().extract_limit = 1 << 20;
  // The limit is 1048576 bytes and this packer tries to write 50000000. With exec, head takes the
  // place of the shell, so the process that was started is the one that writes.
  MakeProgram("BIGZIP", "exec head -c 50000000 /dev/zero > \"$1.ZIP\"");
  ParseConfigLine("TOARC: \"ZIP\" \"BIGZIP\" \"\"");
  PutFile("TEMP$$.$$/README.TXT", std::string(3000, 'a'));
  MakeProgram("DSZ.EXE");
  platform::FeedKeys("readme.txt\ry");
  Download(area_, false);
  platform::CurrentSettings() = saved;
  EXPECT_TRUE(OnScreen(kTooLargeText)) << ScreenText();
  EXPECT_FALSE(OnScreen("Report this error"));
  EXPECT_FALSE(OnScreen("Protocol?"));
  // The packer is a script from MakeProgram too and logs its own arguments, so the log isn't empty
  // here; the word "port" would come only from the transfer program.
  EXPECT_EQ(ProgramArgs().find("port"), std::string::npos) << "the transfer program never ran";
}

// Batch marking: each member is offered, the marked ones are sent together.
class MarkTest : public DownloadTest {
 protected:
  void MembersOfSize(std::initializer_list<std::pair<const char*, std::size_t>> members) {
    for (const auto& [name, size] : members) PutFile(fs::path("TEMP$$.$$") / name, Pattern(size));
  }
  // A transfer program that keeps what it was given, to compare with the members.
  void ReceivingProgram() {
    fs::create_directories("RECEIVED");
    // The shift drops the words "port", "2" and "sz" and leaves the paths. The copies have to be
    // taken while the program runs, because the download directory is removed afterwards.
    MakeProgram("DSZ.EXE", "shift 3\ncp \"$@\" RECEIVED/\nexit 0");
  }
  std::string Offer(const std::string& name) {
    // The blank after the name keeps a longer name that begins the same way from matching.
    const int row = RowOf(name + " ");
    return row == 0 ? std::string() : Trimmed(row);
  }
};

TEST_F(MarkTest, OffersNameSizeAndQuestion) {
  MembersOfSize({{"README.TXT", 1234}});
  platform::FeedKeys("n");
  MarkFiles(area_);
  EXPECT_EQ(Offer("README.TXT"), "README.TXT      1234  Mark This File? (Y/N/Q)  NOT!");
  const int row = RowOf("README.TXT");
  // The four columns sample the parts of the line: 1 the name, 20 the last digit of the size, 25
  // the question, which starts at 23, and 48 the first letter of the answer.
  EXPECT_EQ(platform::ScreenCell(1, row).attr & 0x0F, 3);
  EXPECT_EQ(platform::ScreenCell(20, row).attr & 0x0F, 7);
  EXPECT_EQ(platform::ScreenCell(25, row).attr & 0x0F, 11);
  EXPECT_EQ(platform::ScreenCell(48, row).attr & 0x0F, 5);
}

TEST_F(MarkTest, PlainCallerGetsNoColourChanges) {
  ResetCaller(false);
  MembersOfSize({{"A.TXT", 10}, {"B.TXT", 20}, {"C.TXT", 30}});
  platform::TextColor(12);  // whatever the screen before left
  platform::FeedKeys("ynqna");  // then No to compression and Abort at the protocol
  MarkFiles(area_);
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
    const int row = RowOf(name);
    ASSERT_NE(row, 0) << name;
    const int written = static_cast<int>(Trimmed(row).size());  // the offer and its answer
    // The check stops at the last written character, as the cells behind it were never drawn in
    // colour 12.
    for (int x = 1; x <= written; ++x) EXPECT_EQ(platform::ScreenCell(x, row).attr & 0x0F, 12) << name << " " << x;
  }
}

TEST_F(MarkTest, NothingMarkedSendsNothingAndRemovesTheDownloadDirectory) {
  // Enter counts as No, since three of them pass all three members. After x, a key that is none of
  // Y, N and Q, a single q still ends the marking.
  for (const char* keys : {"nnn", "q", "\r\r\r", "xq"}) {
    ResetCaller(true);
    MembersOfSize({{"A.TXT", 10}, {"B.TXT", 20}, {"C.TXT", 30}});
    MakeProgram("DSZ.EXE");
    platform::FeedKeys(keys);
    MarkFiles(area_);
    EXPECT_FALSE(OnScreen("Should I compress")) << keys;
    EXPECT_FALSE(fs::exists("TEMP$$.DL")) << keys;
    EXPECT_EQ(ProgramArgs(), "") << keys;
  }
}

TEST_F(MarkTest, EmptyExtractionGoesStraightToASilentDownload) {
  platform::FeedKeys("");
  MarkFiles(area_);
  EXPECT_FALSE(OnScreen("Mark This File?"));
  EXPECT_FALSE(OnScreen("Should I compress"));
  EXPECT_FALSE(fs::exists("TEMP$$.DL"));
}

TEST_F(MarkTest, TwoMarkedThenQuitAreSentAsOneBatch) {
  for (const char* keys : {"YYQ", "yyq"}) {
    RemoteCaller(0, 100, 3, false);  // plain: no clearing after the transfer
    fs::remove("ARGS.TXT");
    MembersOfSize({{"A.TXT", 10}, {"B.TXT", 20}, {"C.TXT", 30}, {"D.TXT", 40}, {"E.TXT", 50}});
    MakeProgram("DSZ.EXE");
    // The third key quits at C.TXT, so D.TXT is never offered, yet the two files already marked
    // still go out. The last two keys answer the download dialogue.
    platform::FeedKeys(std::string(keys) + "nz");
    MarkFiles(area_);
    EXPECT_EQ(ProgramArgs(), "port 2 sz TEMP$$.DL/A.TXT TEMP$$.DL/B.TXT\n") << keys;
    EXPECT_TRUE(OnScreen("Aborted")) << keys;
    EXPECT_FALSE(OnScreen("D.TXT")) << keys;
    EXPECT_FALSE(fs::exists("TEMP$$.DL")) << keys;
  }
}

TEST_F(MarkTest, AMemberWithNoRoomForItsCopyIsNotMarked) {
  const platform::Settings saved = platform::CurrentSettings();
  platform::CurrentSettings().extract_limit = 4096;  // the copy of BIG.TXT would pass it
  RemoteCaller(0, 100, 3, false);
  MembersOfSize({{"BIG.TXT", 10000}, {"SMALL.TXT", 100}});
  MakeProgram("DSZ.EXE");
  // Both members are answered with y: the refused one is passed over and the marking goes on to
  // SMALL.TXT, whose 100 bytes fit under the limit.
  platform::FeedKeys("yynz");
  MarkFiles(area_);
  platform::CurrentSettings() = saved;
  EXPECT_EQ(Offer("BIG.TXT"), "BIG.TXT        10000  Mark This File? (Y/N/Q)  No disk space to copy it.");
  EXPECT_EQ(ProgramArgs(), "port 2 sz TEMP$$.DL/SMALL.TXT\n");
}

TEST_F(MarkTest, CopiesAreExactAndTheBatchIsCountedOnce) {
  RemoteCaller();
  // The sizes cover the edges of a copy in blocks of 16384: no block, exactly two full blocks, and
  // one partial block.
  MembersOfSize({{"EMPTY.BIN", 0}, {"TWO.BIN", 32768}, {"ODD.BIN", 1800}});
  ReceivingProgram();
  platform::FeedKeys("yyynz");
  MarkFiles(area_);
  EXPECT_EQ(GetFile("RECEIVED/EMPTY.BIN"), "");
  EXPECT_EQ(GetFile("RECEIVED/TWO.BIN"), Pattern(32768));
  EXPECT_EQ(GetFile("RECEIVED/ODD.BIN"), Pattern(1800));
  EXPECT_EQ(UserField(kDownloads), 8);
  // The sizes are added before the division: 34568 / 1024 gives 33, so the total is 36. The batch
  // counts as one download, 7 to 8.
  EXPECT_EQ(UserField(kDownloadedK), 3 + (32768 + 1800) / 1024);
}

TEST_F(MarkTest, ThreeSmallFilesAddOneKilobyte) {
  RemoteCaller();
  MembersOfSize({{"A.DAT", 600}, {"B.DAT", 600}, {"C.DAT", 600}});
  MakeProgram("DSZ.EXE");
  platform::FeedKeys("yyynz");
  MarkFiles(area_);
  EXPECT_EQ(UserField(kDownloads), 8);
  // Together 1800 bytes make 1 K, so 3 becomes 4; rounded down one by one, the three files would
  // add nothing.
  EXPECT_EQ(UserField(kDownloadedK), 4);
}

TEST_F(MarkTest, SubDirectoryIsRefusedAndTheRestIsStillSent) {
  RemoteCaller(0, 100, 3, false);
  MembersOfSize({{"A.TXT", 10}});
  fs::create_directories("TEMP$$.$$/SUB");
  PutFile("TEMP$$.$$/SUB/INNER.TXT", "inner");
  MakeProgram("DSZ.EXE");
  // Both entries get y, so the result doesn't depend on whether the directory or the file is
  // offered first.
  platform::FeedKeys("yynz");
  MarkFiles(area_);
  EXPECT_TRUE(OnScreen("A directory can't be marked."));
  EXPECT_EQ(ProgramArgs(), "port 2 sz TEMP$$.DL/A.TXT\n");
}

TEST_F(MarkTest, ReadOnlyMemberCanBeMarked) {
  RemoteCaller();
  ReceivingProgram();
  MembersOfSize({{"RO.TXT", 100}});
  // The permission is taken away after the member is written. The copy may therefore open its
  // source for reading only.
  fs::permissions("TEMP$$.$$/RO.TXT", fs::perms::owner_read);
  platform::FeedKeys("ynz");
  MarkFiles(area_);
  EXPECT_EQ(GetFile("RECEIVED/RO.TXT"), Pattern(100));
}

TEST_F(MarkTest, RecompressedBatchIsSentAsTheNewArchive) {
  RemoteCaller(0, 100, 3, false);
  platform::SetClockForTest(AtFiveSeconds);
  MembersOfSize({{"A.TXT", 1000}, {"B.TXT", 2000}});
  MakeProgram("DSZ.EXE");
  // Two keys mark, the third asks for compression, and z picks the protocol.
  platform::FeedKeys("yyyz");
  MarkFiles(area_);
  EXPECT_TRUE(OnScreen("DSZ.EXE port 2 sz TEMP$$.$$\\5.ZIP")) << ScreenText();
  // The archive is made beside the extracted members, not in the download directory, so each place
  // needs its own clean-up.
  EXPECT_FALSE(fs::exists("TEMP$$.$$/5.zip") || fs::exists("TEMP$$.$$/5.ZIP"));
  EXPECT_FALSE(fs::exists("TEMP$$.DL"));
}

TEST_F(MarkTest, LostCallerLeavesTheDownloadDirectoryAndSendsNothing) {
  RemoteCaller();
  MembersOfSize({{"A.TXT", 10}, {"B.TXT", 20}});
  MakeProgram("DSZ.EXE");
  platform::FeedKeys("y");
  // The connection is already lost when marking begins, but the waiting y is still taken and A.TXT
  // copied; the loss then ends the loop before B.TXT is offered.
  platform::SetConnectionLostForTest(true);
  MarkFiles(area_);
  platform::SetConnectionLostForTest(false);
  // This way out skips the removal of the download directory, unlike the ends where nothing was
  // marked or the batch was sent.
  EXPECT_TRUE(fs::exists("TEMP$$.DL/A.TXT"));
  EXPECT_FALSE(OnScreen("B.TXT"));
  EXPECT_EQ(ProgramArgs(), "");
}

TEST_F(MarkTest, ExistingDownloadDirectoryIsARunTimeError) {
  fs::create_directories("TEMP$$.DL");
  int code = 0;
  try {
    // MarkFiles makes the directory itself and doesn't reuse one left behind: the error goes up to
    // its caller as a RunError.
    MarkFiles(area_);
  } catch (const platform::RunError& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 5);
}

}  // namespace
