// The caller's connection: telnet on an inherited socket relayed to a pty for the program.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/relay.h"

namespace {

constexpr unsigned char kIac = 255, kWill = 251, kDo = 253, kDont = 254, kSb = 250, kSe = 240,
                        kNop = 241, kBinary = 0;

// The caller's end: a telnet client reduced to what the tests look at.
struct Caller {
  int fd = -1;
  std::string data;                      // what the program wrote, telnet removed
  std::vector<std::string> negotiation;  // "WILL 0", "DO 3", ...
  bool closed = false;
  int state = 0;
  unsigned char verb = 0;

  void Feed(unsigned char c) {
    switch (state) {
      case 0:
        if (c == kIac) state = 1;
        else data += static_cast<char>(c);
        break;
      case 1:
        if (c == kIac) {
          data += static_cast<char>(c);
          state = 0;
        } else if (c >= kWill && c <= kDont) {
          verb = c;
          state = 2;
        } else if (c == kSb) {
          state = 3;
        } else {
          state = 0;
        }
        break;
      case 2: {
        static const char* const kVerbs[] = {"WILL", "WONT", "DO", "DONT"};
        negotiation.push_back(std::string(kVerbs[verb - kWill]) + " " + std::to_string(c));
        state = 0;
        break;
      }
      case 3:
        if (c == kIac) state = 4;
        break;
      case 4:
        state = c == kSe ? 0 : 3;
        break;
    }
  }

  // Reads until `done` holds or the connection closes; false after 20 s.
  template <typename Done>
  bool ReadUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done(*this)) {
      if (closed || std::chrono::steady_clock::now() > deadline) return done(*this);
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      unsigned char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed = true;
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) Feed(buffer[i]);
    }
    return true;
  }
  bool ReadUntilText(const std::string& text) {
    return ReadUntil([&](const Caller& c) { return c.data.find(text) != std::string::npos; });
  }
  bool ReadUntilClosed() {
    return ReadUntil([](const Caller& c) { return c.closed; });
  }
  void Send(const std::string& bytes) { ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())); }
};

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets_), 0); }
  void TearDown() override {
    close(sockets_[0]);
    if (caller_.fd >= 0) close(caller_.fd);
  }

  // Starts the shell script for a caller on the socket; the relay runs on a thread of its own.
  std::future<platform::ProgramEnd> Start(const std::string& script) {
    platform::ProgramStart start;
    start.program = "/bin/sh";
    start.arguments = {"-c", script};
    start.environment = {"PATH=/usr/bin:/bin"};
    caller_.fd = sockets_[1];
    const int fd = sockets_[0];
    return std::async(std::launch::async, [start, fd] {
      return platform::RunForCaller(start, platform::CallerLine::kTelnet, fd);
    });
  }

  int sockets_[2] = {-1, -1};
  Caller caller_;
};

TEST_F(RelayTest, EightBitDataPassesBothWaysAndTelnetCommandsDoNot) {
  EXPECT_EQ(platform::KindOfDescriptor(sockets_[0]), platform::DescriptorKind::kSocket);
  auto end = Start("stty raw -echo; printf 'ready\\n'; head -c 5 | od -An -tx1; printf '\\377\\001\\n'");
  ASSERT_TRUE(caller_.ReadUntilText("ready"));
  // The relay asks for binary mode both ways and says it echoes.
  for (const char* wanted : {"WILL 0", "DO 0", "WILL 1", "WILL 3"})
    EXPECT_NE(std::find(caller_.negotiation.begin(), caller_.negotiation.end(), wanted), caller_.negotiation.end())
        << wanted;
  // A 255 is sent doubled; a no-operation, an answer to negotiation and a subnegotiation are the
  // caller's telnet talking, not keys.
  caller_.Send(std::string("a") + char(kIac) + char(kIac) + "b" + char(kIac) + char(kNop) + char(kIac) + char(kDo) +
               char(kBinary) + char(kIac) + char(kWill) + char(kBinary) + char(kIac) + char(kSb) + char(24) + "xterm" +
               char(kIac) + char(kSe) + "c\r");
  ASSERT_TRUE(caller_.ReadUntilText("\377\001"));
  EXPECT_NE(caller_.data.find("61 ff 62 63 0d"), std::string::npos) << caller_.data;
  ASSERT_TRUE(caller_.ReadUntilClosed());
  const platform::ProgramEnd result = end.get();
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exit_code, 0);
  // Binary mode was agreed: the relay does not give it up on its own.
  EXPECT_EQ(std::find(caller_.negotiation.begin(), caller_.negotiation.end(), "WONT 0"), caller_.negotiation.end());
}

TEST_F(RelayTest, TheProgramEndingClosesTheConnectionWithItsCode) {
  auto end = Start("printf 'a terminal: '; test -t 0 && test -t 1 && stty size; exit 3");
  ASSERT_TRUE(caller_.ReadUntilClosed());
  EXPECT_NE(caller_.data.find("a terminal: 25 80"), std::string::npos) << caller_.data;
  EXPECT_EQ(end.get().exit_code, 3);
}

TEST_F(RelayTest, TheCallerHangingUpEndsTheProgram) {
  auto end = Start("printf 'ready\\n'; exec sleep 60");
  ASSERT_TRUE(caller_.ReadUntilText("ready"));
  close(caller_.fd);
  caller_.fd = -1;
  ASSERT_EQ(end.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(end.get().exit_code, 128 + SIGHUP);
}

TEST_F(RelayTest, AProgramThatCannotStartSaysWhy) {
  platform::ProgramStart start;
  start.program = "/nonexistent/orvane";
  const platform::ProgramEnd result = platform::RunForCaller(start, platform::CallerLine::kConsole, -1);
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.error, "/nonexistent/orvane: No such file or directory");
}

}  // namespace
