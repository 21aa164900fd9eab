// Running a program: the command line becomes an argument vector the way a POSIX program expects
// it, and the exit status comes back in the DOS form.
#include "platform/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
    case EAGAIN:  // no process could be made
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
  std::string slave_name;
};

void ClosePty(ChildPty& pty) {
  if (pty.master >= 0) close(pty.master);
  pty = ChildPty{};
}

// A fresh pty of the PC screen's size whose slave stays locked: nobody can open it yet.
bool MakeLockedPty(ChildPty& pty) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (pty.master < 0) return false;
  char name[128];
  if (grantpt(pty.master) != 0 || ptsname_r(pty.master, name, sizeof name) != 0) {
    ClosePty(pty);
    return false;
  }
  pty.slave_name = name;
  // The PC screen's size.
  const winsize size{static_cast<unsigned short>(kScreenRows), static_cast<unsigned short>(kScreenColumns), 0, 0};
  ioctl(pty.master, TIOCSWINSZ, &size);
  return true;
}

bool UnlockPty(ChildPty& pty) {
  if (unlockpt(pty.master) == 0) return true;
  ClosePty(pty);
  return false;
}

// The ptys of the runs on the PC screen: one made ready at a quiet moment, and the last child's,
// closed at the next one. A pty is never given to a second child.
struct PtyStock {
  ChildPty ready;       // locked until its run
  ChildPty used;        // its child has ended: only its master is left
  bool wanted = false;  // a run on a pty may come
};

PtyStock& Stock() {
  static PtyStock stock;
  return stock;
}

// The pty for a run: the ready one, else a fresh one.
bool OpenChildPty(ChildPty& pty) {
  PtyStock& stock = Stock();
  stock.wanted = true;  // after this run another may come
  if (stock.ready.master >= 0) {
    pty = stock.ready;
    stock.ready = ChildPty{};
    if (UnlockPty(pty)) return true;
  }
  return MakeLockedPty(pty) && UnlockPty(pty);
}

// The pty of a child that has ended: kept for the next quiet moment (an earlier one still kept goes
// now).
void SetAsideUsedPty(ChildPty& pty) {
  PtyStock& stock = Stock();
  ClosePty(stock.used);
  stock.used = pty;
  pty = ChildPty{};
}

// The signals a child starts with in their ordinary handling, whatever the door set for itself.
constexpr int kChildDefaultSignals[] = {SIGINT,  SIGQUIT, SIGPIPE, SIGHUP,  SIGTERM,
                                        SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ};

// Starts the program as a spawn, which copies nothing of the door's memory and returns once the
// program runs (or with the error of its failed start). On a pty of its own the child leads a
// session of its own, and the pty, opened after that, becomes its controlling terminal and its
// standard input, output and error. With a ceiling, no file the child writes may pass its limit:
// the child inherits that file-size limit from the door, whose own limit is lowered for the moment
// of the start with every signal held off (so that nothing of the door writes meanwhile), and the
// child's hard limit goes down to it right after. Returns the child, or -1 with the errno of the
// failure in `error`.
pid_t SpawnChild(char* const* argv, const ChildPty* pty, const WriteCeiling* ceiling, int& error) {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  if ((error = posix_spawnattr_init(&attributes)) != 0) return -1;
  if ((error = posix_spawn_file_actions_init(&actions)) != 0) {
    posix_spawnattr_destroy(&attributes);
    return -1;
  }
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : kChildDefaultSignals) sigaddset(&defaults, sig);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (pty != nullptr) {
    flags |= POSIX_SPAWN_SETSID;
    // Opened without O_NOCTTY by the leader of a new session: its controlling terminal.
    error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, pty->slave_name.c_str(), O_RDWR, 0);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  }
  if (error == 0) error = posix_spawnattr_setflags(&attributes, flags);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);

  pid_t child = -1;
  if (error == 0) {
    sigset_t all, before_mask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before_mask);
    rlimit door_limit{};
    rlimit child_limit{};
    bool limited = ceiling != nullptr && getrlimit(RLIMIT_FSIZE, &door_limit) == 0;
    if (limited) {
      // Never above what the door itself may write.
      const rlim_t most = std::min(static_cast<rlim_t>(ceiling->limit), door_limit.rlim_max);
      child_limit = rlimit{most, door_limit.rlim_max};
      limited = setrlimit(RLIMIT_FSIZE, &child_limit) == 0;
    }
    error = posix_spawn(&child, argv[0], &actions, &attributes, argv, environ);
    if (limited) {
      setrlimit(RLIMIT_FSIZE, &door_limit);
      if (error == 0) {
        // No single file may pass the ceiling, however fast it is written, and the child cannot
        // take its limit back.
        child_limit.rlim_max = child_limit.rlim_cur;
        prlimit(child, RLIMIT_FSIZE, &child_limit, nullptr);
      }
    }
    pthread_sigmask(SIG_SETMASK, &before_mask, nullptr);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error == 0 ? child : -1;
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
    if (!text.empty()) {
      TeletypeWrite(text);
      FlushAllDisplays();
    }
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
  auto announce = [&] {
    if (limits.announce != nullptr) limits.announce(program, command_line);
  };
  std::string host_program;
  int dos_error = 0;
  if (!ToHostPath(program, host_program, dos_error)) {
    announce();
    return NotStarted(dos_error);
  }
  // execve never searches PATH, and a bare name is taken relative to the current directory.
  if (host_program.find('/') == std::string::npos) host_program = "./" + host_program;

  const std::vector<std::string> arguments = ConvertArguments(command_line);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(host_program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  WriteCeiling ceiling;
  const bool watched = limits.watch_writes && StartWriteCeiling("", ceiling);

  // While the child runs, a Ctrl-C at the terminal is the child's, not the door's.
  struct sigaction ignore {}, old_int {}, old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  ChildPty pty;
  const bool on_screen = limits.on_screen && OpenChildPty(pty);
  if (!on_screen) announce();
  std::fflush(nullptr);
  if (on_screen) {
    FlushAllDisplays();  // the door's own text first; the door's terminal stays as it is
  } else {
    SuspendRawMode();
  }
  int spawn_error = 0;
  const pid_t child = SpawnChild(argv.data(), on_screen ? &pty : nullptr, watched ? &ceiling : nullptr, spawn_error);
  if (on_screen) {
    // What the child prints is read only after this, so it follows the door's text.
    announce();
    FlushAllDisplays();
  }

  ExecResult result;
  if (child < 0) {
    result = NotStarted(DosErrorOfExec(spawn_error));
  } else {
    int status = 0;
    RunWait wait;
    wait.child = child;
    wait.ceiling = watched ? &ceiling : nullptr;
    wait.pty = on_screen ? &pty : nullptr;
    const bool stopped = WaitForChild(wait, status);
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
  // Its master is closed at the next quiet moment, not while the caller waits for what follows.
  if (pty.master >= 0) SetAsideUsedPty(pty);
  if (!on_screen) ResumeRawMode();
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return result;
}

void ExpectRunOnScreen() { Stock().wanted = true; }

void TidyChildPtys() {
  PtyStock& stock = Stock();
  ClosePty(stock.used);
  if (stock.wanted && stock.ready.master < 0) MakeLockedPty(stock.ready);
}

}  // namespace platform
