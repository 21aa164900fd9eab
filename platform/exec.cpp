// Running a program: the command line becomes an argument vector the way a POSIX program expects
// it, and the exit status comes back in the DOS form.
#include "platform/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/ceiling.h"
#include "platform/child_text.h"
#include "platform/console_io.h"
#include "platform/dirsearch_internal.h"
#include "platform/dos_errors.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/paths_internal.h"
#include "platform/screen.h"
#include "platform/settings.h"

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

// The pseudo-terminal a child of the program runner draws on: its master stays with the door.
struct ChildPty {
  int master = -1;
  int slave = -1;  // held by the door until the child has started, so no read sees its end early
  std::string slave_name;
};

bool OpenChildPty(ChildPty& pty) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0) return false;
  char name[128];
  if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0 ||
      ptsname_r(pty.master, name, sizeof name) != 0) {
    close(pty.master);
    pty.master = -1;
    return false;
  }
  pty.slave_name = name;
  pty.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The PC screen's size.
  const winsize size{static_cast<unsigned short>(kScreenRows), static_cast<unsigned short>(kScreenColumns), 0, 0};
  ioctl(pty.master, TIOCSWINSZ, &size);
  fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  return true;
}

// In the child: a session of its own with the pty as its controlling terminal and its standard
// input, output and error.
void TakeChildPty(const ChildPty& pty) {
  setsid();
  const int slave = open(pty.slave_name.c_str(), O_RDWR);
  if (slave < 0) _exit(127);
  ioctl(slave, TIOCSCTTY, 0);
  for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
  if (slave > 2) close(slave);
}

// The keyboard the caller types on: the caller's with a host, else the console's.
KeySource* TypingKeyboard() {
  for (KeySource* source : {&CallerKeyboard(), &LocalKeyboard()}) {
    if (source->kind == KeySource::Kind::kFd && source->fd >= 0) return source;
  }
  return nullptr;
}

// Everything a run's wait watches: the child's end, its writes against a ceiling, the caller's
// hang-up (the child then gets SIGHUP, as a terminal's hang-up would give it) and, for a child on a
// pty of the door's own, what it prints (onto the PC screen) and the caller's keys (to it).
struct RunWait {
  pid_t child = -1;
  const WriteCeiling* ceiling = nullptr;
  ChildPty* pty = nullptr;
};

// How long the door still reads a pty after the child has ended, while more comes (a pause of
// kDrainAfterEndMs ends it), and at most (something the child left behind may hold the pty).
constexpr std::int64_t kDrainAfterEndMs = 100;
constexpr std::int64_t kMostDrainMs = 2000;

// Waits for the child. True when it was stopped at its ceiling.
bool WaitForChild(const RunWait& run, int& status) {
  bool stopped = false;
  bool exited = false;
  bool hangup_passed = false;
  // A descriptor of the child wakes the wait the moment it ends; without one (an old kernel) the
  // wait looks again every few milliseconds.
  const int pid_fd = static_cast<int>(syscall(SYS_pidfd_open, run.child, 0));
  KeySource* keys = run.pty != nullptr ? TypingKeyboard() : nullptr;
  ChildTextDecoder decoder;
  decoder.utf8 = CurrentSettings().locale_utf8;
  std::string for_child;
  bool pty_open = run.pty != nullptr;
  std::int64_t exited_at = -1;
  std::int64_t last_output_at = -1;
  // A watched run's writes are measured every kWatchMilliseconds while it runs, however busy its
  // output keeps the wait, and once more when it has ended: a run that passed the ceiling faster
  // than one measurement counts as stopped there too, so that what it wrote is not kept.
  std::int64_t next_measure_at = MonotonicMs() + kWatchMilliseconds;
  bool measured_after_end = false;
  for (;;) {
    if (!exited) {
      const pid_t done = waitpid(run.child, &status, WNOHANG);
      if (done == run.child || (done < 0 && errno != EINTR)) {
        exited = true;
        exited_at = MonotonicMs();
      }
    }
    if (run.ceiling != nullptr && !stopped && !measured_after_end &&
        (exited || MonotonicMs() >= next_measure_at)) {
      measured_after_end = exited;
      next_measure_at = MonotonicMs() + kWatchMilliseconds;
      if (CeilingReached(*run.ceiling)) {
        if (!exited) kill(run.pty != nullptr ? -run.child : run.child, SIGKILL);  // its helpers too
        stopped = true;
      }
    }
    if (exited) {
      const std::int64_t now = MonotonicMs();
      const std::int64_t quiet_since = std::max(exited_at, last_output_at);
      if (!pty_open || now - quiet_since > kDrainAfterEndMs || now - exited_at > kMostDrainMs) break;
    }
    if (!exited && !hangup_passed && ConnectionLostFlag()) {
      // A child on its own pty leads a process group of its own; the transfer program shares the
      // door's and is told alone.
      kill(run.pty != nullptr ? -run.child : run.child, SIGHUP);
      hangup_passed = true;
    }
    pollfd fds[3];
    int count = 0;
    int pty_index = -1, key_index = -1;
    if (!exited && pid_fd >= 0) fds[count++] = pollfd{pid_fd, POLLIN, 0};  // its end: waitpid above
    if (pty_open) {
      pty_index = count;
      fds[count++] = pollfd{run.pty->master, static_cast<short>(POLLIN | (for_child.empty() ? 0 : POLLOUT)), 0};
    }
    if (keys != nullptr && !KeySourceEnded(*keys) && for_child.size() < 4096) {
      key_index = count;
      fds[count++] = pollfd{keys->fd, POLLIN, 0};
    }
    std::int64_t deadline = -1;
    if (exited) {
      deadline = std::min(std::max(exited_at, last_output_at) + kDrainAfterEndMs, exited_at + kMostDrainMs);
    } else if (run.ceiling != nullptr && !stopped) {
      deadline = next_measure_at;
    } else if (pid_fd < 0) {
      deadline = MonotonicMs() + kWatchMilliseconds;
    }
    if (!WaitForIo(fds, count, deadline)) continue;
    if (pty_index >= 0) {
      const short events = fds[pty_index].revents;
      if (events & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[4096];
        const ssize_t got = read(run.pty->master, buffer, sizeof buffer);
        if (got > 0) {
          std::string text;
          DecodeChildText(decoder, std::string_view(buffer, static_cast<std::size_t>(got)), text);
          TeletypeWrite(text);
          FlushAllDisplays();
          last_output_at = MonotonicMs();
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          pty_open = false;  // EIO: every holder of the slave has closed it
        }
      }
      if ((events & POLLOUT) && !for_child.empty()) {
        const ssize_t done = write(run.pty->master, for_child.data(), for_child.size());
        if (done > 0) for_child.erase(0, static_cast<std::size_t>(done));
        if (done < 0 && errno != EINTR && errno != EAGAIN) for_child.clear();
      }
    }
    if (key_index >= 0 && (fds[key_index].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[256];
      const ssize_t got = read(keys->fd, buffer, sizeof buffer);
      if (got > 0) {
        for_child.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        keys->ended = true;  // end of input, or EIO after a hang-up
        if (keys->is_connection) MarkConnectionLost();
      }
    }
  }
  if (pty_open) {
    std::string text;
    FinishChildText(decoder, text);
    TeletypeWrite(text);
  }
  if (pid_fd >= 0) close(pid_fd);
  if (!exited) {
    while (waitpid(run.child, &status, 0) < 0 && errno == EINTR) {
    }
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

  ChildPty pty;
  const bool on_screen = limits.on_screen && OpenChildPty(pty);
  std::fflush(nullptr);
  if (on_screen) {
    FlushAllDisplays();  // the door's own text first; the door's terminal stays as it is
  } else {
    SuspendRawMode();
  }
  const pid_t child = fork();
  if (child == 0) {
    if (on_screen) TakeChildPty(pty);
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
    result = NotStarted(kDosInsufficientMemory);
  } else {
    int exec_errno = 0;
    ssize_t got;
    do {
      got = read(report[0], &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (pty.slave >= 0) close(pty.slave);  // the child holds its own now
    pty.slave = -1;
    int status = 0;
    RunWait wait;
    wait.child = child;
    wait.ceiling = watched && got != static_cast<ssize_t>(sizeof exec_errno) ? &ceiling : nullptr;
    wait.pty = on_screen ? &pty : nullptr;
    const bool stopped = WaitForChild(wait, status);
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
  if (pty.slave >= 0) close(pty.slave);
  if (pty.master >= 0) close(pty.master);
  if (!on_screen) ResumeRawMode();
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return result;
}

}  // namespace platform
