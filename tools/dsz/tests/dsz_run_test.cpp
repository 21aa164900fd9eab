// DSZ.EXE against lrzsz's real receiver, rz, connected through a pair of pipes.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path root;
  fs::path send, receive;
  Scratch() {
    char pattern[] = "/tmp/dsz_test.XXXXXX";
    root = mkdtemp(pattern);
    send = root / "send";
    receive = root / "receive";
    fs::create_directories(send / "TEMP$$.DL");
    fs::create_directories(receive);
  }
  ~Scratch() { fs::remove_all(root); }
};

std::string Bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return s;
}

void Put(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }
std::string Get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

pid_t Spawn(const std::vector<std::string>& args, const fs::path& dir, int in, int out,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int ExitCodeOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs DSZ.EXE with `args` in the send directory and rz (with `rz_args`) in the receive directory;
// gives DSZ.EXE's exit code.
int Transfer(const Scratch& s, std::vector<std::string> args, std::vector<std::string> rz_args,
             const std::vector<std::pair<std::string, std::string>>& env = {}) {
  int to_rz[2], to_dsz[2];
  if (pipe(to_rz) != 0 || pipe(to_dsz) != 0) return -1;
  args.insert(args.begin(), DSZ_PROGRAM);
  rz_args.insert(rz_args.begin(), "rz");
  const pid_t sender = Spawn(args, s.send, to_dsz[0], to_rz[1], env);
  const pid_t receiver = Spawn(rz_args, s.receive, to_rz[0], to_dsz[1]);
  for (int fd : {to_rz[0], to_rz[1], to_dsz[0], to_dsz[1]}) close(fd);
  const int code = ExitCodeOf(sender);
  ExitCodeOf(receiver);
  return code;
}

TEST(DszRun, DeliversWithEachProtocol) {
  struct Case {
    const char* command;
    std::vector<std::string> rz_args;
    std::vector<std::string> files;  // in TEMP$$.DL
    bool one_file;                   // Xmodem: the receiver names the file
  };
  const Case cases[] = {
      {"sz", {}, {"A.BIN", "B.TXT", "C.DAT"}, false},
      {"sb", {"--ymodem"}, {"A.BIN", "B.TXT"}, false},
      {"sx", {"--xmodem", "A.BIN"}, {"A.BIN"}, true},
  };
  for (const Case& c : cases) {
    Scratch s;
    std::vector<std::string> args = {"port", "2", c.command};
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      // Xmodem pads the last block, so its file is a whole number of 128-byte blocks.
      Put(s.send / "TEMP$$.DL" / c.files[i], Bytes(c.one_file ? 4096 : 1000 + 7777 * i, static_cast<unsigned>(i)));
    }
    for (const std::string& f : c.files) args.push_back("TEMP$$.DL/" + f);
    EXPECT_EQ(Transfer(s, args, c.rz_args), 0) << c.command;
    for (const std::string& f : c.files) {
      EXPECT_EQ(Get(s.receive / f), Get(s.send / "TEMP$$.DL" / f)) << c.command << " " << f;
    }
  }
}

TEST(DszRun, SkippedOrCancelledTransferIsNotDelivered) {
  struct Case {
    const char* what;
    const char* command;
    std::vector<std::string> rz_args;
  };
  // rz does not overwrite a file it already has: Zmodem skips it (sz still ends with 0), Ymodem
  // cancels the batch.
  const Case cases[] = {
      {"zmodem skip", "sz", {}},
      {"ymodem cancel", "sb", {"--ymodem"}},
  };
  for (const Case& c : cases) {
    Scratch s;
    Put(s.send / "TEMP$$.DL" / "A.BIN", Bytes(3000, 1));
    Put(s.send / "TEMP$$.DL" / "B.BIN", Bytes(3000, 2));
    Put(s.receive / "B.BIN", "old");
    EXPECT_EQ(Transfer(s, {"port", "1", c.command, "TEMP$$.DL/A.BIN", "TEMP$$.DL/B.BIN"}, c.rz_args), 1)
        << c.what;
  }
}

TEST(DszRun, RefusesWhatItCannotSend) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int code;
  };
  const Case cases[] = {
      {"xmodem with two files", {"port", "1", "sx", "TEMP$$.DL/A.BIN", "TEMP$$.DL/B.BIN"}, {}, 2},
      {"a missing file", {"port", "1", "sz", "TEMP$$.DL/NONE.TXT"}, {}, 2},
      {"a wildcard, never expanded", {"port", "1", "sz", "TEMP$$.DL/*.*"}, {}, 2},
      {"a directory", {"port", "1", "sz", "TEMP$$.DL"}, {}, 2},
      {"an unknown protocol", {"port", "1", "sq", "TEMP$$.DL/A.BIN"}, {}, 2},
      {"no port word", {"com", "1", "sz", "TEMP$$.DL/A.BIN"}, {}, 2},
      {"no file", {"port", "1", "sz"}, {}, 2},
      {"sz missing", {"port", "1", "sz", "TEMP$$.DL/A.BIN"}, {{"DSZ_SZ", "/nonexistent/sz"}}, 3},
  };
  for (const Case& c : cases) {
    Scratch s;
    Put(s.send / "TEMP$$.DL" / "A.BIN", Bytes(300, 1));
    Put(s.send / "TEMP$$.DL" / "B.BIN", Bytes(300, 2));
    EXPECT_EQ(Transfer(s, c.args, {}, c.env), c.code) << c.what;
    EXPECT_TRUE(fs::is_empty(s.receive)) << c.what;
  }
}

TEST(DszRun, TakesDosFormsAndNamesThatLookLikeOptions) {
  Scratch s;
  Put(s.send / "TEMP$$.DL" / "-vv", Bytes(500, 3));
  Put(s.send / "TEMP$$.DL" / "NOEXT", Bytes(700, 4));
  EXPECT_EQ(Transfer(s, {"port", "2", "sz", "TEMP$$.DL\\-vv", "TEMP$$.DL\\NOEXT"}, {}), 0);
  EXPECT_EQ(Get(s.receive / "-vv"), Bytes(500, 3));
  EXPECT_EQ(Get(s.receive / "NOEXT"), Bytes(700, 4));
}

// Names that a shell would expand are files like any other: each is sent once, as itself.
TEST(DszRun, WildcardsInNamesAreNeverExpandedAgain) {
  Scratch s;
  Put(s.send / "TEMP$$.DL" / "abc", Bytes(400, 5));
  Put(s.send / "TEMP$$.DL" / "a?c", Bytes(600, 6));
  Put(s.send / "TEMP$$.DL" / "*", Bytes(800, 7));
  EXPECT_EQ(Transfer(s, {"port", "2", "sz", "TEMP$$.DL/abc", "TEMP$$.DL/a?c"}, {}), 0);
  EXPECT_EQ(Get(s.receive / "abc"), Bytes(400, 5));
  EXPECT_EQ(Get(s.receive / "a?c"), Bytes(600, 6));
  EXPECT_FALSE(fs::exists(s.receive / "*"));
  Scratch star;
  Put(star.send / "TEMP$$.DL" / "*", Bytes(800, 7));
  Put(star.send / "TEMP$$.DL" / "other", Bytes(900, 8));
  EXPECT_EQ(Transfer(star, {"port", "2", "sz", "TEMP$$.DL/*"}, {}), 0);
  EXPECT_EQ(Get(star.receive / "*"), Bytes(800, 7));
  EXPECT_FALSE(fs::exists(star.receive / "other"));
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// sz --xmodem on a terminal can wait for ever for the acknowledgement of its end, which the
// receiver may throw away as it ends; the transfer still ends on its own, delivered. rz holds the
// only master of the pty pair, so its end is the line's end too. A few rounds, because the loss
// depends on timing.
TEST(DszRun, XmodemOverAPtyPairEndsOnItsOwnDelivered) {
  for (int round = 0; round < 4; ++round) {
    Scratch s;
    const std::string data = Bytes(10000, 5);  // not a whole number of blocks
    Put(s.send / "A.BIN", data);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const auto start = std::chrono::steady_clock::now();
    const pid_t sender = Spawn({DSZ_PROGRAM, "port", "1", "sx", "A.BIN"}, s.send, slave, slave);
    const pid_t receiver = Spawn({"rz", "--xmodem", "A.BIN"}, s.receive, master, master);
    close(master);
    close(slave);
    EXPECT_EQ(ExitCodeOf(sender), 0) << round;
    EXPECT_LT(SecondsSince(start), 30.0) << round;
    ExitCodeOf(receiver);
    // Xmodem pads the last block.
    EXPECT_EQ(Get(s.receive / "A.BIN").substr(0, data.size()), data) << round;
  }
}

// A receiver that never answers: the caller is told in one line to start the download, and a
// send in which nothing moves is ended and not delivered; a hang-up signal ends it at once.
TEST(DszRun, ASendThatMakesNoProgressOrIsHungUpEnds) {
  struct Case {
    const char* what;
    const char* stall_seconds;
    bool hang_up;
    double most_seconds;
  };
  const Case cases[] = {
      {"nothing moves", "2", false, 20.0},
      {"a hang-up signal", "600", true, 5.0},
  };
  for (const Case& c : cases) {
    Scratch s;
    Put(s.send / "A.BIN", Bytes(3000, 1));
    int to_dsz[2], from_dsz[2];
    ASSERT_EQ(pipe(to_dsz), 0);
    ASSERT_EQ(pipe(from_dsz), 0);
    const auto start = std::chrono::steady_clock::now();
    const pid_t sender = Spawn({DSZ_PROGRAM, "port", "1", "sz", "A.BIN"}, s.send, to_dsz[0],
                               from_dsz[1], {{"DSZ_STALL_SECONDS", c.stall_seconds}});
    close(to_dsz[0]);
    close(from_dsz[1]);
    std::string said;
    char buffer[4096];
    while (said.find("**\x18" "B00") == std::string::npos) {  // sz's first header
      const ssize_t got = read(from_dsz[0], buffer, sizeof buffer);
      ASSERT_GT(got, 0) << c.what;
      said.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(said.rfind("Start your Zmodem download now; Ctrl-X cancels.\r\n", 0), 0u) << c.what;
    if (c.hang_up) kill(sender, SIGHUP);
    EXPECT_EQ(ExitCodeOf(sender), 1) << c.what;
    EXPECT_LT(SecondsSince(start), c.most_seconds) << c.what;
    close(to_dsz[1]);
    close(from_dsz[0]);
  }
}

}  // namespace
