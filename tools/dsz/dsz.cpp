// The door's transfer program: "port N sz|sb|sx FILE..." sends the files to the caller with lrzsz's
// sz over standard input and output (the caller's connection) and ends with exit code 0 exactly
// when every file reached the receiver.
//
// Exit codes: 0 delivered; 1 the transfer did not deliver every file; 2 a usage error or a file that
// cannot be sent (nothing was sent); 3 sz could not be started.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sender.h"
#include "sz_report.h"

namespace {

constexpr int kDelivered = 0;
constexpr int kNotDelivered = 1;
constexpr int kUsageError = 2;
constexpr int kNoSender = 3;

// A send in which nothing moves either way for this long is ended (DSZ_STALL_SECONDS overrides).
constexpr int kStallSeconds = 60;

int StallSeconds() {
  if (const char* text = std::getenv("DSZ_STALL_SECONDS"); text != nullptr && *text != '\0') {
    const int seconds = std::atoi(text);
    if (seconds > 0) return seconds;
  }
  return kStallSeconds;
}

// One line on the caller's screen before the protocol starts.
void TellTheCaller(const char* protocol_name) {
  const std::string line =
      std::string("Start your ") + protocol_name + " download now; Ctrl-X cancels.\r\n";
  (void)!write(STDOUT_FILENO, line.data(), line.size());
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Everything we say goes to the log (DSZ_LOG, when set) and to standard error when standard error
// is not a terminal: on a terminal it would be the caller's connection, and text there could be
// taken for protocol data.
void Say(const std::string& text) {
  if (const char* log = std::getenv("DSZ_LOG"); log != nullptr && *log != '\0') {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", text.c_str());
      std::fclose(f);
    }
  }
  if (!isatty(STDERR_FILENO)) std::fprintf(stderr, "dsz: %s\n", text.c_str());
}

int Usage(const std::string& why) {
  Say(why);
  Say("usage: DSZ.EXE port N sz|sb|sx FILE...  (sz Zmodem, sb Ymodem, sx Xmodem: one file)");
  return kUsageError;
}

// Takes one FILE argument as given: the door's program start has already expanded its wildcards,
// and a name is never expanded twice (a member may well be called "a?c"). A DOS-style argument
// (backslashes) that does not exist as written is read with '/' instead, for a sysop trying the
// program by hand.
std::string AsGiven(std::string argument) {
  struct stat st {};
  if (argument.find('\\') != std::string::npos && stat(argument.c_str(), &st) != 0) {
    for (char& c : argument) {
      if (c == '\\') c = '/';
    }
  }
  return argument;
}

// A file that sz could not open would be left out while sz still ends with status 0 or 1; such a
// file is refused before anything is sent.
bool Sendable(const std::string& path, std::uint64_t& size, std::string& why) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = path + ": not a regular file";
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

std::string FindSender() {
  if (const char* forced = std::getenv("DSZ_SZ"); forced != nullptr && *forced != '\0') return forced;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  if (dirs.empty()) {
    // No PATH (a telnet daemon starts its program without one): the system's default command path.
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    dirs.assign(size > 0 ? size : 1, '\0');
    if (size > 0) confstr(_CS_PATH, dirs.data(), dirs.size());
    dirs.resize(size > 0 ? size - 1 : 0);
    if (dirs.empty()) dirs = "/bin:/usr/bin";
  }
  for (const char* name : {"sz", "lsz"}) {
    std::size_t start = 0;
    while (start <= dirs.size()) {
      std::size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string dir = dirs.substr(start, end - start);
      if (dir.empty()) dir = ".";
      const std::string candidate = dir + "/" + name;
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
      start = end + 1;
    }
  }
  return {};
}

// The end of a Zmodem session: sz writes "OO" after the receiver's ZFIN and then, restoring the
// terminal, flushes both of its queues. On a pty that flush can throw away the "OO" before the
// relay has read it (a busy relay loses it often). The receiver, still waiting for it, then takes
// the door's next output for noise and repeats its ZFIN header, whose bytes the door would read
// as keys (the "d" of the header picks Download, its CR answers the next prompt). So the "OO" is
// sent once more here, where nothing flushes it. A receiver that already had it (or that cancelled)
// has ended, and the two letters reach the caller's screen as text: a small price against keys the
// caller never typed.
void FinishZmodemSession() {
  // A receiver that has ended may have closed the line already (a pipe): no SIGPIPE for that.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  (void)!write(STDOUT_FILENO, "OO", 2);
  sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: DSZ.EXE port N sz|sb|sx FILE...\n"
                "Sends the files over standard input/output with lrzsz's sz (sz Zmodem, sb Ymodem,\n"
                "sx Xmodem, one file only). Exit code 0 exactly when every file was delivered.\n");
    return 0;
  }
  if (argc < 5) return Usage("too few arguments");
  if (Lower(argv[1]) != "port") return Usage("the first argument must be \"port\"");
  const std::string port = argv[2];
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
    return Usage("the port must be a number");
  }
  const std::string command = Lower(argv[3]);
  dsz::Protocol protocol;
  const char* protocol_name = "Zmodem";
  std::vector<std::string> arguments = {"-vv"};
  if (command == "sz") {
    protocol = dsz::Protocol::kZmodem;
  } else if (command == "sb") {
    protocol = dsz::Protocol::kYmodem;
    protocol_name = "Ymodem";
    arguments.push_back("--ymodem");
  } else if (command == "sx") {
    protocol = dsz::Protocol::kXmodem;
    protocol_name = "Xmodem";
    arguments.push_back("--xmodem");
  } else {
    return Usage("unknown command " + std::string(argv[3]));
  }

  std::vector<std::string> names;
  for (int i = 4; i < argc; ++i) names.push_back(AsGiven(argv[i]));
  if (protocol == dsz::Protocol::kXmodem && names.size() != 1) {
    return Usage("Xmodem sends exactly one file");
  }
  std::vector<dsz::FileToSend> files;
  for (const std::string& name : names) {
    dsz::FileToSend file{name, 0};
    std::string why;
    if (!Sendable(name, file.size, why)) return Usage(why);
    files.push_back(file);
  }

  const std::string sender = FindSender();
  if (sender.empty()) {
    Say("sz (lrzsz) not found on PATH");
    return kNoSender;
  }
  // Names go after "--", so a member called "-x" is a file, never an option.
  arguments.push_back("--");
  for (const dsz::FileToSend& file : files) arguments.push_back(file.path);

  TellTheCaller(protocol_name);
  const dsz::SenderRun run =
      dsz::RunSender(sender, arguments, StallSeconds(), protocol == dsz::Protocol::kXmodem);
  if (!run.started) {
    Say("could not start " + sender);
    return kNoSender;
  }
  // sz ended by us (nothing moved, or the line dropped) delivered only what its report shows
  // acknowledged to the end.
  int judged_status = run.wait_status;
  if ((run.stalled || run.hung_up) && WIFSIGNALED(run.wait_status)) judged_status = 0;
  dsz::ReportVerdict verdict = dsz::JudgeReport(protocol, files, judged_status, run.report);
  // Xmodem sends its end only once every block has been acknowledged: the file has arrived, and
  // only the acknowledgement of the end itself (which a receiver on a terminal can lose) is missing.
  if (run.xmodem_ended_after_eot && !verdict.delivered) verdict = dsz::ReportVerdict{true, {}};
  if (run.stalled && !verdict.delivered) verdict.reason = "nothing moved for the stall time; " + verdict.reason;
  if (run.hung_up && !verdict.delivered) verdict.reason = "hung up; " + verdict.reason;
  if (protocol == dsz::Protocol::kZmodem) FinishZmodemSession();
  Say(verdict.delivered ? "delivered" : "not delivered: " + verdict.reason);
  return verdict.delivered ? kDelivered : kNotDelivered;
}
