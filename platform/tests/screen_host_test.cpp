// The replacement for the host's resident interface, and the caller's connection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "platform/clock.h"
#include "platform/console_io.h"
#include "platform/crt.h"
#include "platform/host.h"
#include "platform/testing.h"
#include "platform/vectors.h"

namespace {

using platform::FarPtr;
using platform::Registers;

// BX starts with a marker value, so a service that leaves it alone can't be mistaken for one that
// answered 0 or 1.
Registers Service(std::uint16_t ax, std::uint16_t cx = 0) {
  Registers regs;
  regs.ax = ax;
  regs.cx = cx;
  regs.bx = 0x5555;
  platform::Intr(0x7E, regs);
  return regs;
}

// Service 199 with CX = 0 returns the address of the host's block, segment in AX and offset in BX.
FarPtr Block() {
  const Registers regs = Service(199, 0);
  return FarPtr{regs.ax, regs.bx};
}

// Takes the host out of the path as the door does: vectors and slots exchanged.
void Exchange() {
  const FarPtr block = Block();
  for (auto [vector, slot] : {std::pair<std::uint8_t, std::uint16_t>{0x10, 83}, {0x16, 107}}) {
    // The current vector must be read before it is replaced, since it goes into the slot
    // afterwards. Vector and slot trade places, so a second call to Exchange restores the first
    // state.
    const FarPtr current = platform::GetIntVec(vector);
    platform::SetIntVec(vector, platform::ReadFarPointer(block, slot));
    platform::WriteFarPointer(block, slot, current);
  }
}

TEST(MachineTest, WithoutAHostTheBiosIsInTenAndSixteenAndNothingElse) {
  platform::ResetConsoleForTest();
  EXPECT_EQ(platform::GetIntVec(0x79), (FarPtr{0, 0}));
  EXPECT_EQ(platform::GetIntVec(0x7E), (FarPtr{0, 0}));
  EXPECT_NE(platform::GetIntVec(0x10), (FarPtr{0, 0}));
  EXPECT_NE(platform::GetIntVec(0x16), (FarPtr{0, 0}));
  // The vector table is far memory at 0000:0000, as on a PC.
  platform::SetIntVec(0x7E, FarPtr{0x1234, 0x5678});
  // A vector takes four bytes, so 0x7E lies at 0x7E * 4 = 0x1F8. The offset word comes first with
  // its low byte in front, hence 0x78 at that address.
  EXPECT_EQ(platform::ReadFarPointer(FarPtr{0, 0}, 0x7E * 4), (FarPtr{0x1234, 0x5678}));
  EXPECT_EQ(platform::ReadFarByte(FarPtr{0, 0x7E * 4}, 0), 0x78);
  // A call through an empty vector does nothing.
  Registers regs;
  // Service 2 reports the carrier in BX when a host is installed; with the vector empty, BX must
  // keep its 7.
  regs.ax = 2;
  regs.bx = 7;
  platform::SetIntVec(0x7E, FarPtr{0, 0});
  platform::Intr(0x7E, regs);
  EXPECT_EQ(regs.bx, 7);
}

TEST(MachineTest, FarBlocksAreSeparateAndOutsideMemoryReadsZero) {
  platform::ResetConsoleForTest();
  const FarPtr a = platform::AllocateFarBlock(100);
  const FarPtr b = platform::AllocateFarBlock(100);
  EXPECT_NE(a.segment, 0);
  EXPECT_EQ(a.offset, 0);
  platform::WriteFarByte(a, 99, 0xAB);
  // The bytes in memory are FE CA EF BE: offset 0xCAFE, then segment 0xBEEF.
  platform::WriteFarPointer(b, 0, FarPtr{0xBEEF, 0xCAFE});
  EXPECT_EQ(platform::ReadFarByte(a, 99), 0xAB);
  EXPECT_EQ(platform::ReadFarByte(a, 100), 0);  // past the block
  EXPECT_EQ(platform::ReadFarByte(b, 0), 0xFE);  // offset word first, low byte first
  EXPECT_EQ(platform::ReadFarByte(b, 3), 0xBE);
  // No block was allocated at this segment: the write is dropped and the read gives 0.
  platform::WriteFarByte(FarPtr{0xE000, 0}, 0, 1);
  EXPECT_EQ(platform::ReadFarByte(FarPtr{0xE000, 0}, 0), 0);
}

TEST(HostReplacementTest, InstallsAsAResidentHostWould) {
  platform::InstallHostForTest(false);
  EXPECT_EQ(platform::GetIntVec(0x79), (FarPtr{0x0000, 0x736C}));
  EXPECT_NE(platform::GetIntVec(0x7E), (FarPtr{0, 0}));
  const Registers answer = Service(199, 0);
  EXPECT_EQ(answer.cx, 0x736C);
  const FarPtr block{answer.ax, answer.bx};
  EXPECT_EQ(platform::ReadFarByte(block, 10), 1);
  // The slots hold the BIOS vectors the hooks replaced.
  platform::ResetConsoleForTest();
  // The BIOS vectors have to be noted after a reset and before the host goes in, because
  // installing it replaces both with its hooks.
  const FarPtr bios_video = platform::GetIntVec(0x10);
  const FarPtr bios_keyboard = platform::GetIntVec(0x16);
  platform::InstallHostForTest(false);
  EXPECT_EQ(platform::ReadFarPointer(Block(), 83), bios_video);
  EXPECT_EQ(platform::ReadFarPointer(Block(), 107), bios_keyboard);
  EXPECT_NE(platform::GetIntVec(0x10), bios_video);
  EXPECT_NE(platform::GetIntVec(0x16), bios_keyboard);
  // Without CX = 0 the block query is not answered.
  const Registers unasked = Service(199, 5);
  EXPECT_EQ(unasked.cx, 5);
}

TEST(HostReplacementTest, CarrierServiceFollowsTheConnection) {
  platform::InstallHostForTest(false);
  // BX is 1 while the caller is connected and 0 once the connection is lost.
  EXPECT_EQ(Service(2).bx, 1);
  platform::SetConnectionLostForTest(true);
  EXPECT_EQ(Service(2).bx, 0);
  EXPECT_TRUE(platform::ConnectionLost());
}

TEST(HostReplacementTest, ExtractionNoticeShowsTheCallerNothing) {
  platform::InstallHostForTest(true);
  platform::UseBiosOutput(true);
  // Taking the output also empties it, so the later check sees nothing but what service 12 sent.
  platform::TakeCallerOutput();
  Service(12);
  EXPECT_EQ(platform::TakeCallerOutput(), "");
  platform::UseBiosOutput(false);
}

TEST(HostReplacementTest, VideoReachesTheCallerUntilTheHooksAreExchanged) {
  for (bool ansi : {false, true}) {
    platform::InstallHostForTest(ansi);
    platform::UseBiosOutput(true);
    platform::TextColor(14);
    platform::Write("both");
    // From here the vectors lead to the BIOS again, so the move to row 2 and the word local change
    // the local screen alone. The caller's cursor stays behind both, in column 5 of row 1.
    Exchange();
    platform::GotoXY(1, 2);
    platform::Write("local");
    Exchange();
    platform::GotoXY(5, 1);
    platform::Write("!");
    EXPECT_EQ(platform::ScreenRow(1).substr(0, 5), "both!");
    EXPECT_EQ(platform::ScreenRow(2).substr(0, 5), "local");
    EXPECT_EQ(platform::CallerScreenRow(1).substr(0, 5), "both!");
    EXPECT_EQ(platform::CallerScreenRow(2).substr(0, 5), "     ");
    EXPECT_EQ(platform::CallerScreenCell(1, 1), (platform::Cell{'b', 0x0E}));
    const std::string caller = platform::TakeCallerOutput();
    // Attribute 0x0E is bright yellow on black: reset, bold, 33, 40. It is sent once because the
    // exclamation mark has the same attribute. No cursor move is sent either, as the caller's
    // cursor is already in place.
    EXPECT_EQ(caller, ansi ? "\x1b[0;1;33;40mboth!" : "both!");
    platform::UseBiosOutput(false);
  }
}

TEST(HostReplacementTest, KeysComeFromTheCallerAndEnterOnceTheCallerIsGone) {
  platform::InstallHostForTest(false);
  // The left arrow arrives as one escape sequence and is read as 0 and then scan code 75.
  platform::FeedKeys("y\x1b[D");
  EXPECT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 'y');
  EXPECT_EQ(platform::ReadKey(), 0);
  EXPECT_EQ(platform::ReadKey(), 75);
  platform::FeedKeys("more");
  platform::SetConnectionLostForTest(true);
  EXPECT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 'm');  // what arrived before the hang-up still counts
}

TEST(HostReplacementTest, OutputAfterTheCallerIsGoneIsDiscardedWithoutAnError) {
  platform::InstallHostForTest(false);
  platform::UseBiosOutput(true);
  platform::Write("before");
  EXPECT_EQ(platform::TakeCallerOutput(), "before");
  platform::SetConnectionLostForTest(true);
  // The lost connection cuts off the caller's copy, but the write must still finish normally and
  // reach the local screen.
  platform::Write("after");
  EXPECT_EQ(platform::TakeCallerOutput(), "");
  EXPECT_EQ(platform::ScreenRow(1).substr(0, 11), "beforeafter");  // the local screen goes on
  platform::UseBiosOutput(false);
}

// A keyboard reading a real descriptor: keys, the lone ESC's wait, the idle wait, the end.
class PipeKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetConsoleForTest();
    ASSERT_EQ(pipe(fds_), 0);
    source_.kind = platform::KeySource::Kind::kFd;
    source_.fd = fds_[0];
    // Marks the pipe as the caller's line, so that its end of input counts as a lost connection.
    source_.is_connection = true;
  }
  void TearDown() override {
    close(fds_[0]);
    // A test that has closed the write end sets it to -1, so that it isn't closed a second time
    // here.
    if (fds_[1] >= 0) close(fds_[1]);
    platform::ResetConsoleForTest();
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int fds_[2] = {-1, -1};
  platform::KeySource source_;
};

TEST_F(PipeKeyboardTest, ReadsKeysThenTheEndOfInputIsALostConnection) {
  Send("a\x1b[A\r\n");
  EXPECT_EQ(platform::KeySourceRead(source_), 'a');
  // An extended key has its scan code in the high byte and 0 in the low byte.
  EXPECT_EQ(platform::KeySourceRead(source_), platform::kScanUp << 8);
  EXPECT_EQ(platform::KeySourceRead(source_), platform::kEnterKey);
  std::uint16_t key = 0;
  // The LF after the CR belongs to the same Enter and leaves no key behind. An empty pipe whose
  // write end is open is not a lost connection.
  EXPECT_FALSE(platform::KeySourceCheck(source_, 0, key));
  EXPECT_FALSE(platform::ConnectionLost());
  // With the write end closed, a read reports end of input instead of waiting. From then on both
  // calls hand out Enter, so a program waiting for a key can't hang.
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(platform::KeySourceRead(source_), platform::kEnterKey);
  EXPECT_TRUE(platform::ConnectionLost());
  EXPECT_TRUE(platform::KeySourceCheck(source_, 1000, key));
  EXPECT_EQ(key, platform::kEnterKey);
}

TEST_F(PipeKeyboardTest, LoneEscapeArrivesAfterItsWaitAndIdleChecksWaitBriefly) {
  Send("\x1b");
  const auto start = std::chrono::steady_clock::now();
  // Scan code 1 in the high byte and character 27 in the low byte. The key is held back until the
  // escape wait has passed, because an arrow key starts with the same byte.
  EXPECT_EQ(platform::KeySourceRead(source_), 0x011B);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(40));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));

  std::uint16_t key = 0;
  const auto idle_start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::KeySourceCheck(source_, 20, key));
  EXPECT_GE(std::chrono::steady_clock::now() - idle_start, std::chrono::milliseconds(15));

  // An escape sequence split across two writes is still one key.
  Send("\x1b[");
  // Half a sequence is not yet a key, and the check must keep it for the byte that follows. That
  // byte has to come within the escape wait, or the half is dropped.
  EXPECT_FALSE(platform::KeySourceCheck(source_, 0, key));
  Send("C");
  EXPECT_EQ(platform::KeySourceRead(source_), platform::kScanRight << 8);
}

// A clock a little before the next minute: the idle wait ends there, so that the online hook is
// asked when the caller's time may be up, and not before.
platform::TimeOfDay LateInTheMinute() { return platform::TimeOfDay{14, 59, 59, 80}; }

TEST_F(PipeKeyboardTest, AnIdleWaitLastsUntilTheNextMinuteOfTheClock) {
  platform::SetClockForTest(LateInTheMinute);
  std::uint16_t key = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::KeySourceCheck(source_, platform::kWaitForChange, key));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound is the 200 milliseconds left in the minute; the upper one is loose, to allow
  // for a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::milliseconds(5000));
  // A key that is there is taken at once.
  Send("k");
  EXPECT_TRUE(platform::KeySourceCheck(source_, platform::kWaitForChange, key));
  EXPECT_EQ(key, 'k');
  platform::SetClockForTest(nullptr);
}

TEST_F(PipeKeyboardTest, DiscardingKeysTakesWhatHasComeWithoutWaiting) {
  // DiscardWaitingKeys works on the local keyboard, so the pipe has to be put there first.
  platform::LocalKeyboard() = source_;
  Send("abc\x1b[A");
  const auto start = std::chrono::steady_clock::now();
  platform::DiscardWaitingKeys();
  // The limit lies below the fifty-millisecond escape wait, so a discard that sat through that
  // wait would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
  std::uint16_t key = 0;
  EXPECT_FALSE(platform::KeySourceCheck(platform::LocalKeyboard(), 0, key));
}

// A pipe nobody reads, full: what a link that takes no output looks like.
struct FullPipe {
  FullPipe() {
    // The pipe must be non-blocking: the filling loop ends when a write fails on the full pipe,
    // and a blocking write would wait there forever.
    EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (write(fds[1], block.data(), block.size()) > 0) {
    }
  }
  ~FullPipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void Drain() {
    char buffer[4096];
    // The write end is still open, so an empty pipe gives an error rather than end of input, and
    // that ends the loop.
    while (read(fds[0], buffer, sizeof buffer) > 0) {
    }
  }
  std::string ReadAll() {
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
    return out;
  }
  int fds[2] = {-1, -1};
};

// Answers that the caller has no time left.
bool CallerOutOfTime() { return false; }

TEST(HostReplacementTest, AWriteTheLinkCannotTakeIsGivenUpOnceTheCallersTimeIsUp) {
  platform::ResetConsoleForTest();
  // The minute ends 200 milliseconds away, so the wait for the link soon reaches the point where
  // the online check is asked. Its answer makes WritePending give up, drop the pending text and
  // mark the terminal as failed.
  platform::SetClockForTest(LateInTheMinute);
  platform::SetOnlineCheck(CallerOutOfTime);
  FullPipe link;
  platform::Terminal term;
  term.fd = link.fds[1];
  term.caller_connection = true;
  term.pending = "more than the link takes";
  const auto start = std::chrono::steady_clock::now();
  platform::WritePending(term);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10000));
  EXPECT_TRUE(term.failed) << "nothing more is sent to a caller out of time";
  EXPECT_TRUE(term.pending.empty());
  platform::SetClockForTest(nullptr);
  platform::ResetConsoleForTest();
}

TEST(HostReplacementTest, ALocalScreenThatTakesNothingDropsOutputAndIsDrawnWholeLater) {
  platform::ResetConsoleForTest();
  FullPipe screen;
  platform::Terminal& term = platform::LocalDisplay().term;
  // With capture off, output goes to the descriptor, here a pipe that is already full.
  term.capture = false;
  term.fd = screen.fds[1];
  const auto start = std::chrono::steady_clock::now();
  platform::Write("first");
  platform::Write(" second");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_TRUE(term.behind);
  EXPECT_EQ(platform::ScreenRow(1).substr(0, 12), "first second");  // the model goes on
  // Draining removes the filler and makes room, so the next write finds the terminal behind and
  // sends the whole model. What is read back then begins with the reset sequence.
  screen.Drain();
  platform::Write("!");
  const std::string drawn = screen.ReadAll();
  EXPECT_FALSE(term.behind);
  // Any half-sent sequence cancelled, the terminal reset and cleared, then the whole model.
  EXPECT_EQ(drawn.rfind("\x18\x1b[0m\x1b[r\x1b[2J\x1b[H", 0), 0u) << drawn;
  EXPECT_NE(drawn.find("first second!"), std::string::npos) << drawn;
  // The terminal outlives this test while the pipe is closed at its end, so the descriptor must be
  // taken out first.
  term.fd = -1;
  platform::ResetConsoleForTest();
}

}  // namespace
