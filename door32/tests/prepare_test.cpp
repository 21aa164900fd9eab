// DOOR32.SYS files, good and bad, against the node's CONFIG.SL2 and the caller's USER.SL2 record
// the front end writes (read back with the door's own reader) or the one-line error it gives.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "door32/front_end.h"
#include "door32/tests/board_fixture.h"
#include "platform/clock.h"

namespace door32_test {
namespace {

// Each row of kCases becomes a drop file on a fresh scratch board, and one parameterised test
// hands it to PrepareCall. A row with an error text must fail and leave no output directories; a
// row without one must yield node and user records that match its Expected values. The clock is
// pinned before the call, so the start time in the records is known. A separate fixture then
// checks that a PreparedCall holds its node for as long as the object lives.
platform::TimeOfDay FixedClock() { return {14, 5, 30, 0}; }

// The test body repeats these values: GENERAL comes first and is the expected current area, and
// the colours are frame, emphasis and prompt in that order. The flags row shows at levels 60, 100
// and 255 but not at 1 or 20. Flag 4 is bit 4 of byte 0 (0x10), and flag 9 is bit 1 of byte 1
// (0x02).
constexpr const char* kBoard =
    "ratio = 10\n"
    "colours = 1 2 3\n"
    "flags 50 = 4 9\n"
    "area GENERAL\n"
    "  directory = files/general\n"
    "area UPLOADS\n"
    "  directory = files/uploads\n";

struct Expected {
  int node;
  std::int32_t user;
  std::string name;
  int level;
  std::array<std::uint8_t, 4> flags;
  // A 1 here also demands the ORVANE_HOST=1 entry and the telnet line; a 0 demands the console
  // line and no such entry.
  int remote;
  int colour;
  int minutes;
};

struct DropCase {
  const char* what;
  std::string text;      // "{SOCK}" stands for an open socket's descriptor
  std::string error;     // empty: the call is prepared
  // Read only when error is empty, so the failing rows leave it as {}.
  Expected expected;
};

// The last line gets its terminator too, so no row built here ends in an unfinished line.
std::string Lines(std::initializer_list<std::string> lines, const char* end = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// Five characters over the 35 that the expected name keeps. It must stay above kCases, which
// copies it during initialisation in declaration order.
const std::string kLongName(40, 'n');

const DropCase kCases[] = {
    {"local caller with ANSI", Lines({"0", "0", "38400", "Host 1.0", "7", "Robin Real", "robin", "20", "45", "1", "1"}),
     "", {1, 7, "robin", 20, {0, 0, 0, 0}, 0, 1, 45}},
    {"telnet caller on a socket, ASCII, CR LF, flags by level",
     Lines({"2", "{SOCK}", "115200", "Host 1.0", "12", "Sam Smith", "sam", "60", "0", "0", "3"}, "\r\n"),
     "", {3, 12, "sam", 60, {0x10, 0x02, 0, 0}, 1, 0, 0}},
    {"blanks around values, lines after the eleventh ignored",
     Lines({" 0 ", "0", "0", "Host", " 1 ", "A B", "  x y  ", "255", "65535", "4", "0", "extra", "more"}),
     "", {0, 1, "x y", 255, {0x10, 0x02, 0, 0}, 0, 1, 65535}},
    {"a long handle is cut to what the record holds",
     Lines({"0", "0", "0", "Host", "2", "Real", kLongName, "1", "5", "2", "1"}),
     "", {1, 2, std::string(35, 'n'), 1, {0, 0, 0, 0}, 0, 1, 5}},
    {"CHIEF below the sysop's level is not the door's sysop",
     Lines({"0", "0", "0", "Host", "3", "Real", "CHIEF", "100", "5", "1", "1"}),
     "", {1, 3, "Chief", 100, {0x10, 0x02, 0, 0}, 0, 1, 5}},
    {"CHIEF at the sysop's level",
     Lines({"0", "0", "0", "Host", "4", "Real", "CHIEF", "255", "5", "1", "1"}),
     "", {1, 4, "CHIEF", 255, {0x10, 0x02, 0, 0}, 0, 1, 5}},

    {"empty file", "", "line 1 (the connection type) is missing: the file has 0 lines of 11", {}},
    {"a trailing line missing", Lines({"0", "0", "0", "Host", "1", "R", "h", "1", "5", "1"}),
     "line 11 (the node number) is missing: the file has 10 lines of 11", {}},
    {"blank line", Lines({"0", "0", "0", "Host", "1", "  ", "h", "1", "5", "1", "1"}),
     "line 6: the real name is empty", {}},
    {"word for a number", Lines({"0", "0", "0", "Host", "1", "R", "h", "1", "abc", "1", "1"}),
     "line 9: the minutes left \"abc\" is not a number", {}},
    {"number with a tail", Lines({"0", "0", "0", "Host", "1", "R", "h", "1", "45x", "1", "1"}),
     "line 9: the minutes left \"45x\" is not a number", {}},
    {"negative level", Lines({"0", "0", "0", "Host", "1", "R", "h", "-1", "5", "1", "1"}),
     "line 8: the security level \"-1\" is not a number", {}},
    {"unknown connection type", Lines({"3", "0", "0", "Host", "1", "R", "h", "1", "5", "1", "1"}),
     "line 1: the connection type 3 is not from 0 to 2", {}},
    {"record number 0", Lines({"0", "0", "0", "Host", "0", "R", "h", "1", "5", "1", "1"}),
     "line 5: the caller's record number 0 is not from 1 to 1000000", {}},
    {"emulation 5", Lines({"0", "0", "0", "Host", "1", "R", "h", "1", "5", "5", "1"}),
     "line 10: the emulation 5 is not from 0 to 4", {}},
    {"over-long line", Lines({"0", "0", "0", std::string(256, 'H'), "1", "R", "h", "1", "5", "1", "1"}),
     "line 4: the host's name is longer than 255 characters", {}},
    {"control character", Lines({"0", "0", "0", "Host", "1", "R", "h\x1b[2J", "1", "5", "1", "1"}),
     "line 7: the handle holds a control character", {}},
    {"a serial line whose handle is a socket", Lines({"1", "{SOCK}", "0", "Host", "1", "R", "h", "1", "5", "1", "1"}),
     "is a socket, but line 1 says a serial line", {}},
};

class DropFileTest : public BoardTest, public ::testing::WithParamInterface<DropCase> {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    platform::SetClockForTest(FixedClock);
    // If this fails, the test body is skipped but TearDown still runs, with both descriptors at
    // -1.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets_), 0);
  }
  void TearDown() override {
    // The clock was set outside the fixture object, so without this call FixedClock would stay in
    // place for later tests in the same process.
    platform::SetClockForTest(nullptr);
    close(sockets_[0]);
    close(sockets_[1]);
    BoardTest::TearDown();
  }
  int sockets_[2] = {-1, -1};
};

TEST_P(DropFileTest, WritesTheCallersRecordsOrNamesTheBadLine) {
  const DropCase& c = GetParam();
  Write("board.cfg", kBoard);
  Write("archive.cfg", "ZIP 504B unzip -o\n");
  Write("files/general/DEMO.ZIP", "PK");
  // Left empty, so the single name expected from Offered must come from GENERAL.
  std::filesystem::create_directories(board_ / "files/uploads");
  std::string text = c.text;
  // Replaces the first placeholder only; no row has more than one. The descriptor stays open until
  // TearDown, so it is a real socket during the call.
  if (const std::size_t at = text.find("{SOCK}"); at != std::string::npos)
    text.replace(at, 6, std::to_string(sockets_[0]));
  const auto drop = Write("DOOR32.SYS", text);

  door32::PreparedCall call;
  std::string error;
  const bool prepared = door32::PrepareCall(board_.string(), drop.string(), call, error);
  if (!c.error.empty()) {
    ASSERT_FALSE(prepared);
    // The path and the row's text are sought separately, so a row need not know the scratch
    // directory.
    EXPECT_NE(error.find(drop.string() + ": line "), std::string::npos) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    // Nothing is written for a bad drop file.
    EXPECT_FALSE(std::filesystem::exists(board_ / "DATA"));
    EXPECT_FALSE(std::filesystem::exists(board_ / "NODE1"));
    return;
  }
  ASSERT_TRUE(prepared) << error;
  const Expected& e = c.expected;
  EXPECT_EQ(call.start.directory, (board_ / ("NODE" + std::to_string(e.node))).string());

  ConfigRecord config;
  ReadNode(e.node, config);
  // Relative to the node's directory, which is why the fixture changes into it before reading.
  EXPECT_EQ(config.data_path, "..\\DATA\\");
  EXPECT_EQ(config.caller_user_number, e.user);
  EXPECT_EQ(config.caller.current_area, "GENERAL");
  EXPECT_EQ(config.caller.start_hour, 14);
  EXPECT_EQ(config.caller.start_minute, 5);
  EXPECT_EQ(config.caller.allowed_minutes, e.minutes);
  EXPECT_EQ(config.caller.remote_caller, e.remote);
  EXPECT_EQ(config.caller.uses_colour, e.colour);
  EXPECT_EQ(config.frame_colour, 1);
  EXPECT_EQ(config.emphasis_colour, 2);
  EXPECT_EQ(config.prompt_colour, 3);

  UserRecord user;
  ReadUserOfNode(e.node, e.user, user);
  EXPECT_EQ(user.user_name, e.name);
  EXPECT_EQ(user.level, e.level);
  EXPECT_EQ(user.file_level, e.level);
  EXPECT_EQ(user.access.access_flags, e.flags);
  EXPECT_EQ(user.ratio, 10);
  EXPECT_EQ(user.uploaded_k, 0);
  EXPECT_EQ(user.downloaded_k, 0);
  EXPECT_EQ(user.downloads, 0);
  EXPECT_EQ(Offered(e.node), std::vector<std::string>{"GENERAL:DEMO.ZIP"});

  // How the caller's line reaches the door, and what the door is told about it.
  const auto has = [&](const std::string& entry) {
    // Compares whole entries, so the variable with another value would count as absent.
    return std::find(call.start.environment.begin(), call.start.environment.end(), entry) !=
           call.start.environment.end();
  };
  EXPECT_EQ(has("ORVANE_HOST=1"), e.remote == 1);
  EXPECT_EQ(call.line, e.remote ? platform::CallerLine::kTelnet : platform::CallerLine::kConsole);
}

INSTANTIATE_TEST_SUITE_P(Cases, DropFileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DropCase>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "emulation 5" becomes "emulation_5". Two descriptions that differ
                           // only in punctuation would collide.
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
}  // namespace door32_test

namespace door32_test {
namespace {

class NodeTest : public BoardTest {};

// The inner block sets the lifetimes: first must still exist when second and third are tried, and
// must be destroyed before again.
TEST_F(NodeTest, ASecondCallOnANodeOnLineIsRefused) {
  Write("board.cfg", kBoard);
  Write("archive.cfg", "");
  std::filesystem::create_directories(board_ / "files/general");
  std::filesystem::create_directories(board_ / "files/uploads");
  const std::string local = Lines({"0", "0", "0", "Host", "1", "R", "h", "1", "5", "1", "2"});
  const auto drop = Write("DOOR32.SYS", local);
  std::string error;
  {
    door32::PreparedCall first;
    ASSERT_TRUE(door32::PrepareCall(board_.string(), drop.string(), first, error)) << error;
    door32::PreparedCall second;
    EXPECT_FALSE(door32::PrepareCall(board_.string(), drop.string(), second, error));
    // Compared whole, unlike the drop file errors: this message has no path in front.
    EXPECT_EQ(error, "node 2 (line 11) is on line already with another call");
    // Another node is free.
    const auto other = Write("OTHER.SYS", Lines({"0", "0", "0", "Host", "1", "R", "h", "1", "5", "1", "3"}));
    door32::PreparedCall third;
    // The same caller record 1 is used on node 3 while first is alive, so it is the node that is
    // held, not the caller.
    EXPECT_TRUE(door32::PrepareCall(board_.string(), other.string(), third, error)) << error;
  }
  // The first call has ended.
  door32::PreparedCall again;
  // Reuses the drop file refused above; only the end of first has changed the outcome.
  EXPECT_TRUE(door32::PrepareCall(board_.string(), drop.string(), again, error)) << error;
}

}  // namespace
}  // namespace door32_test
