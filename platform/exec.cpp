// Running a program: the command line becomes an argument vector the way a POSIX program expects
// it, and the exit status comes back in the DOS form.
#include "platform/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/ceiling.h"
#include "platform/dos_errors.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/paths_internal.h"

extern char** environ;

namespace platform {
namespace {

struct Word {
  std::string text;
  bool quoted = false;  // held a double-quoted run: its wildcards are the program's, not ours
};

std::vector<Word> SplitCommandLine(const std::string& line) {
  std::vector<Word> words;
  Word current;
  bool in_word = false, in_quotes = false;
  for (char c : line) {
    if (c == '"') {
      in_quotes = !in_quotes;
      in_word = true;
      current.quoted = true;
    } else if ((c == ' ' || c == '\t') && !in_quotes) {
      if (in_word) words.push_back(current);
      current = Word{};
      in_word = false;
    } else {
      current.text += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(current);
  return words;
}

bool IsPathArgument(const std::string& text) {
  return text.find_first_of("\\/") != std::string::npos || HasDrivePrefix(text);
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// "*.*" as the whole argument or its last component is every file: on POSIX that is "*".
std::string AllFilesAsStar(std::string text) {
  if (text == "*.*") return "*";
  const std::size_t cut = text.find_last_of("\\/");
  if (cut != std::string::npos && text.compare(cut + 1, std::string::npos, "*.*") == 0) {
    text.erase(text.size() - 2);
  }
  return text;
}

// Expands the wildcards of the last component as a shell would, with the door's own directory
// search; the directory part stays as written.
void Expand(const std::string& text, std::vector<std::string>& out) {
  const std::size_t cut = text.rfind('/');
  const std::string written_dir = cut == std::string::npos ? "" : text.substr(0, cut + 1);
  const std::string pattern = cut == std::string::npos ? text : text.substr(cut + 1);
  std::string host_dir = written_dir;
  if (host_dir.size() > 1) host_dir.pop_back();
  std::vector<SearchRec> found;
  if (HasWildcard(pattern) && HasWildcard(written_dir) == false &&
      SearchHostDirectory(host_dir, pattern, kAttrReadOnly | kAttrArchive | kAttrDirectory, false, found) == 0) {
    for (const SearchRec& rec : found) {
      // A bare name that begins with '-' would be read as an option.
      const bool dash = written_dir.empty() && !rec.name.empty() && rec.name[0] == '-';
      out.push_back((dash ? "./" : written_dir) + rec.name);
    }
    return;
  }
  out.push_back(text);  // nothing matched: the argument stays as it is
}

int DosErrorOfExec(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kDosFileNotFound;
    case ENOEXEC:
      return kDosInvalidFormat;
    case ENOMEM:
    case E2BIG:
      return kDosInsufficientMemory;
    default:
      return kDosAccessDenied;
  }
}

ExecResult NotStarted(int dos_error) {
  ExecResult result;
  result.started = false;
  result.status = static_cast<std::uint16_t>(dos_error & 0xFF);
  return result;
}

// How often a watched run's writes are measured.
constexpr int kWatchMilliseconds = 20;

// Waits for the child; with a ceiling, measures its writes while it runs and stops it once they
// pass the ceiling. True when it was stopped so.
bool WaitWatching(pid_t child, const WriteCeiling* ceiling, int& status) {
  bool stopped = false;
  if (ceiling != nullptr) {
    // A descriptor of the child wakes the wait the moment it ends; without one (an old kernel) the
    // wait looks again at each measurement.
    const int pid_fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    for (;;) {
      if (pid_fd >= 0) {
        pollfd watch{pid_fd, POLLIN, 0};
        const int ready = poll(&watch, 1, kWatchMilliseconds);
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) break;
      } else {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
          return stopped;
        }
        if (done < 0 && errno != EINTR) break;
        poll(nullptr, 0, kWatchMilliseconds);
      }
      if (CeilingReached(*ceiling)) {
        kill(child, SIGKILL);
        stopped = true;
        break;
      }
    }
    if (pid_fd >= 0) close(pid_fd);
  }
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return stopped;
}

}  // namespace

std::vector<std::string> ConvertArguments(const std::string& command_line) {
  std::vector<std::string> arguments;
  for (const Word& word : SplitCommandLine(command_line)) {
    std::string text = word.text;
    if (IsPathArgument(text)) {
      text = AllFilesAsStar(text);
      std::string host_path;
      int dos_error = 0;
      // A path through an unmapped drive means nothing here: it reaches the program as written.
      if (ConvertDosPath(text, false, host_path, dos_error)) {
        // The conversion drops a trailing separator; a bare root stays a root.
        text = host_path;
      }
    } else if (text == "*.*") {
      text = "*";
    }
    if (!word.quoted && HasWildcard(text)) {
      Expand(text, arguments);
    } else {
      arguments.push_back(text);
    }
  }
  return arguments;
}

bool PassableQuoted(const std::string& text) {
  if (text.find('"') != std::string::npos || text.find('\0') != std::string::npos) return false;
  return AllFilesAsStar(text) == text;
}

ExecResult RunExternal(const std::string& program, const std::string& command_line, const ExecLimits& limits) {
  std::string host_program;
  int dos_error = 0;
  if (!ToHostPath(program, host_program, dos_error)) return NotStarted(dos_error);
  // execve never searches PATH, and a bare name is taken relative to the current directory.
  if (host_program.find('/') == std::string::npos) host_program = "./" + host_program;

  const std::vector<std::string> arguments = ConvertArguments(command_line);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(host_program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  WriteCeiling ceiling;
  const bool watched = limits.watch_writes && StartWriteCeiling("", ceiling);

  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return NotStarted(4);

  // While the child runs, a Ctrl-C at the terminal is the child's, not the door's.
  struct sigaction ignore {}, old_int {}, old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  std::fflush(nullptr);
  SuspendRawMode();
  const pid_t child = fork();
  if (child == 0) {
    // Child: ordinary signal handling, whatever the door set for itself.
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ}) {
      signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (watched) {
      // No single file may pass the ceiling, however fast it is written.
      const rlimit most{static_cast<rlim_t>(ceiling.limit), static_cast<rlim_t>(ceiling.limit)};
      setrlimit(RLIMIT_FSIZE, &most);
    }
    execve(argv[0], argv.data(), environ);
    const int err = errno;
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);

  ExecResult result;
  if (child < 0) {
    close(report[0]);
    result = NotStarted(8);
  } else {
    int exec_errno = 0;
    ssize_t got;
    do {
      got = read(report[0], &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    int status = 0;
    const bool stopped = WaitWatching(child, watched && got != static_cast<ssize_t>(sizeof exec_errno) ? &ceiling : nullptr, status);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
      result = NotStarted(DosErrorOfExec(exec_errno));
    } else {
      result.started = true;
      // A file that reached the kernel's limit ends the program with SIGXFSZ.
      result.stopped_at_ceiling = stopped || (watched && WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
      if (WIFEXITED(status)) {
        result.status = static_cast<std::uint16_t>(WEXITSTATUS(status) & 0xFF);
      } else if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        result.status = (sig == SIGINT || sig == SIGQUIT) ? 0x0100 : 0x0200;
      }
    }
  }
  ResumeRawMode();
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return result;
}

}  // namespace platform
