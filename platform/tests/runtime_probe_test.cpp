// Runs the small probe program (tools/runtime_probe) as a real process: what reaches its standard
// output, standard error and exit status when a program of the door ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/version.h"
#include "scratch.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// The status is the probe's exit status when it ended by itself, or 1000 plus the signal number
// when a signal ended it, so 1011 is SIGSEGV on Linux. It stays -1 when the pipes could not be
// made.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Found from the test's own executable through Linux's /proc, so it does not depend on the current
// directory. The build has to keep tools/runtime_probe beside the test binary.
std::string ProbePath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools/runtime_probe/runtime_probe")
      .string();
}

// Runs the probe with the door's settings replaced by `settings`.
Outcome RunProbe(const std::vector<std::string>& args, const std::map<std::string, std::string>& settings) {
  // ORVANE_ variables of the shell that runs the tests are left out, so that its settings cannot
  // change a result.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("ORVANE_", 0) != 0) env.push_back(*e);
  }
  // With a host and no local screen: the caller's connection (standard output) in plain mode, and
  // the exit report copied to standard error, both in the PC character set.
  std::map<std::string, std::string> all = {{"ORVANE_HOST", "1"}, {"ORVANE_CHARSET", "cp437"}};
  // A case's value replaces the default of the same name in the map, so ORVANE_CHARSET=ebcdic
  // takes the place of cp437 and the name is not passed twice.
  for (const auto& [name, value] : settings) all[name] = value;
  for (const auto& [name, value] : all) env.push_back(name + "=" + value);
  // These hold pointers into the strings of env, program and arg_copy. They are filled only when
  // env is complete, since its growth would move the strings.
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = ProbePath();
  argv.push_back(program.data());
  std::vector<std::string> arg_copy = args;
  for (std::string& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit leaves without running the exit handlers or flushing
    // the output buffers copied from the test process.
    _exit(127);
  }
  // The parent must give up its write ends, or the reads below would never see the end of the
  // output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome outcome;
  // Both pipes are read as data comes. Reading one to its end first could block the probe for good
  // once the other pipe was full.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_count = 2;
  while (open_count > 0 && poll(fds, 2, 10000) > 0) {
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, also a hang-up without data, where read returns 0 and the pipe
      // is closed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fds[i].fd);
        // poll skips entries with a negative descriptor, so a closed pipe is not reported again.
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return outcome;
}

// The text lines of an output, whatever line ends and terminal controls the console used.
std::vector<std::string> TextLines(const std::string& text) {
  // Removes sequences such as ESC[2J or ESC[0m. Carriage returns are dropped in the loop, so CR LF
  // and a bare LF end a line alike.
  const std::string plain = std::regex_replace(text, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
  std::vector<std::string> lines;
  std::string line;
  for (char c : plain) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Keeps a last line that has no line end.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

class Probe : public ScratchDir {};

TEST_F(Probe, MissingFileEndsWithTheReportTheTerminationLineAndStatus2) {
  const Outcome outcome = RunProbe({"missing"}, {});
  EXPECT_EQ(outcome.status, 2);
  const std::vector<std::string> lines = TextLines(outcome.out);
  const std::vector<std::string> report = {
      "",
      "DOS error: file not found; file must exist",
      "If you require assistance:",
      " \xFE Record this Message",
      " \xFE Record the Address listed (xxxx:yyyy)",
      " \xFE Record the Error Number",
      " \xFE Report to Programmer",
  };
  // An assertion, because the lines below use the last line by itself; the extra one is the
  // termination line.
  ASSERT_EQ(lines.size(), report.size() + 1) << outcome.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), report);
  EXPECT_EQ(TextLines(outcome.err), lines) << "the sysop's copy on standard error";
  std::smatch match;
  // Each group is four hex digits, and joined they make one address: 0001:23AB becomes 0x000123AB
  // for addr2line.
  ASSERT_TRUE(std::regex_match(lines.back(), match, std::regex("Runtime error 2 at ([0-9A-F]{4}):([0-9A-F]{4})\\.")))
      << lines.back();

  // The address leads addr2line to the probe's failing open, not into the platform layer.
  const std::string command = "addr2line -f -C -e '" + ProbePath() + "' 0x" + match[1].str() + match[2].str();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512] = {};
  std::string where;
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) where += buffer;
  pclose(pipe);
  // The function and the source file can be named only if the probe is built with debug
  // information.
  EXPECT_NE(where.find("OpenMissingFile"), std::string::npos) << where;
  EXPECT_NE(where.find("runtime_probe/main.cpp"), std::string::npos) << where;
}

TEST_F(Probe, OrderlyStopReportsItsCodeWithoutATerminationLine) {
  const Outcome outcome = RunProbe({"halt"}, {});
  EXPECT_EQ(outcome.status, 1);
  const std::vector<std::string> lines = TextLines(outcome.out);
  // These are the seven report lines of the test above, beginning with the empty one, without the
  // termination line.
  ASSERT_EQ(lines.size(), 7u) << outcome.out;
  EXPECT_EQ(lines[1], "DOS error: invalid function number; internal program error; ");
  EXPECT_EQ(lines[6], " \xFE Report to Programmer");
  EXPECT_EQ(outcome.out.find("Runtime error"), std::string::npos);
}

TEST_F(Probe, NormalEndPrintsNothing) {
  const Outcome outcome = RunProbe({"touch"}, {});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  // Shows that "touch" does create the file, which gives meaning to its absence in the next test.
  EXPECT_TRUE(Exists("TOUCHED.TMP"));
}

TEST_F(Probe, MalformedSettingStopsWithOneLineAndStatus2BeforeAnyFileIsTouched) {
  // The first drive path is not absolute, the second has no equals sign, and the third names an
  // unknown character set.
  const std::map<std::string, std::string> cases[] = {
      {{"ORVANE_DRIVES", "C=relative"}},
      {{"ORVANE_DRIVES", "C/srv/bbs"}},
      {{"ORVANE_CHARSET", "ebcdic"}},
  };
  for (const auto& settings : cases) {
    const Outcome outcome = RunProbe({"touch"}, settings);
    const std::string variable = settings.begin()->first;
    EXPECT_EQ(outcome.status, 2) << variable;
    EXPECT_EQ(outcome.out, "") << variable;
    // On an empty string, size() - 1 below would wrap around, so this has to stop the test first.
    ASSERT_FALSE(outcome.err.empty());
    // The first line end is also the last character, which means exactly one complete line.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line: " << outcome.err;
    EXPECT_NE(outcome.err.find(variable), std::string::npos) << outcome.err;
    EXPECT_FALSE(Exists("TOUCHED.TMP")) << variable;
  }
}

TEST_F(Probe, HelpAndVersion) {
  // The drive setting is malformed on purpose: --version still answers with status 0, where
  // "touch" would stop with 2.
  const Outcome version = RunProbe({"--version"}, {{"ORVANE_DRIVES", "bad"}});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("Orvane ") + platform::kVersion + "\n");
  const Outcome help = RunProbe({"--help"}, {});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"CONFIG.SL2", "USER.SL2", "FILEDIR.SL2", "archive.cfg", "ORVANE_DRIVES", "ORVANE_HOST",
                           "ORVANE_LOCAL_SCREEN", "ORVANE_CHARSET"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  EXPECT_FALSE(Exists("TOUCHED.TMP"));
}

}  // namespace
