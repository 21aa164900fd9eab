// The console's start and end on a POSIX terminal, and the caller's connection.
//
// Without a host the local screen is the terminal on standard output (always ANSI) and the local
// keyboard is standard input: a visit at the console. With ORVANE_HOST set the replacement for the
// host's resident interface (host_replacement.cpp) installs itself before the door starts: the
// caller's screen is drawn on standard output and the caller's keys come from standard input, the
// local screen is drawn on ORVANE_LOCAL_SCREEN, or nowhere. The terminal's raw mode and the signals
// are raw_mode.cpp's.
#include "platform/host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_io.h"
#include "platform/crt.h"
#include "platform/host_replacement.h"
#include "platform/raw_mode.h"
#include "platform/runtime.h"
#include "platform/settings.h"

namespace platform {
namespace {

bool connection_lost = false;

bool console_started = false;
bool mirror_allowed = false;

bool SameFile(int a, int b) {
  struct stat sa {}, sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void AtExitRestore() { RestoreTerminal(); }

void SetUpTerminal(Terminal& term, int fd, TerminalMode mode, Charset charset, bool caller) {
  term = Terminal{};
  term.fd = fd;
  term.mode = mode;
  term.charset = charset;
  term.caller_connection = caller;
}

// Every cell of the model is drawn again (what the terminal already shows is skipped).
void RedrawAll(Display& display) {
  MarkDirty(display.screen, Rect{});
  TerminalSync(display.term, display.screen);
  ClearDirty(display.screen);
}

}  // namespace

Display& LocalDisplay() {
  static Display display;
  return display;
}

Display& CallerDisplay() {
  static Display display;
  return display;
}

KeySource& LocalKeyboard() {
  static KeySource keyboard;
  return keyboard;
}

KeySource& CallerKeyboard() {
  static KeySource keyboard;
  return keyboard;
}

void MarkConnectionLost() { connection_lost = true; }

void ResetConnectionLost() {
  connection_lost = false;
  ClearHangup();
}
bool ConnectionLostFlag() { return connection_lost || HangupSeen(); }
bool ConnectionLost() { return ConnectionLostFlag(); }

namespace {

// The local screen when it could not be opened yet (a FIFO without a reader): opened again at most
// once a second.
struct LocalScreenReopen {
  std::string path;
  std::int64_t next_try_ms = 0;
};

LocalScreenReopen& Reopen() {
  static LocalScreenReopen reopen;
  return reopen;
}

constexpr std::int64_t kReopenEveryMs = 1000;

int OpenLocalScreen(const std::string& path, bool first) {
  // Without O_NONBLOCK a FIFO without a reader would hold the open itself.
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (first ? O_CREAT | O_TRUNC : 0);
  return open(path.c_str(), flags, 0644);
}

// A terminal that is not the caller's connection never holds the door: what it cannot take now is
// dropped, and it is drawn whole from the model once it can take output again.
void WriteWithoutWaiting(Terminal& term) {
  if (term.behind) {
    term.pending.clear();
    return;
  }
  const char* data = term.pending.data();
  std::size_t left = term.pending.size();
  while (left > 0) {
    const ssize_t done = write(term.fd, data, left);
    if (done > 0) {
      data += done;
      left -= static_cast<std::size_t>(done);
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      term.behind = true;
      break;
    }
    term.failed = true;
    break;
  }
  term.pending.clear();
}

// The caller's connection: a write it cannot take waits, with the carrier and the clock still
// consulted. A link that takes nothing for kStallMs is a lost carrier; when the door's online check
// says the caller is gone or out of time (asked at each minute of the clock), the write is given up
// and nothing more is sent.
void WriteToConnection(Terminal& term) {
  const char* data = term.pending.data();
  std::size_t left = term.pending.size();
  while (left > 0) {
    const ssize_t done = write(term.fd, data, left);
    if (done > 0) {
      data += done;
      left -= static_cast<std::size_t>(done);
      term.stalled_since_ms = -1;
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const std::int64_t now = MonotonicMs();
      if (term.stalled_since_ms < 0) term.stalled_since_ms = now;
      const std::int64_t stall_end = term.stalled_since_ms + kStallMs;
      if (now >= stall_end) {
        term.failed = true;
        MarkConnectionLost();
        break;
      }
      const std::int64_t minute = now + MsToNextMinute();
      pollfd entry{term.fd, POLLOUT, 0};
      const bool ready = WaitForIo(&entry, 1, std::min(stall_end, minute));
      if (ConnectionLostFlag()) break;
      if (!ready && MonotonicMs() >= minute && OnlineCheckSaysGone()) {
        term.failed = true;
        break;
      }
      continue;  // writable, or an error that the next write reports
    }
    term.failed = true;
    MarkConnectionLost();
    break;
  }
  term.pending.clear();
}

}  // namespace

void WritePending(Terminal& term) {
  if (term.pending.empty()) return;
  if (term.failed || (term.caller_connection && ConnectionLostFlag())) {
    term.pending.clear();  // the caller is gone: discarded without an error
    return;
  }
  if (term.capture) {
    term.captured += term.pending;
    term.pending.clear();
    return;
  }
  if (term.fd < 0) {
    term.pending.clear();
    return;
  }
  if (term.caller_connection) {
    WriteToConnection(term);
  } else {
    WriteWithoutWaiting(term);
  }
}

int LocalScreenWaitingFd() {
  const Terminal& term = LocalDisplay().term;
  return term.behind && !term.failed && term.fd >= 0 ? term.fd : -1;
}

std::int64_t LocalScreenRetryMs() {
  const Terminal& term = LocalDisplay().term;
  if (!term.behind || term.failed || term.fd >= 0 || Reopen().path.empty()) return -1;
  const std::int64_t left = Reopen().next_try_ms - MonotonicMs();
  return left > 0 ? left : 0;
}

void CatchUpLocalScreen() {
  Display& local = LocalDisplay();
  Terminal& term = local.term;
  if (!term.behind || term.failed) return;
  if (term.fd < 0) {
    LocalScreenReopen& reopen = Reopen();
    if (reopen.path.empty() || MonotonicMs() < reopen.next_try_ms) return;
    reopen.next_try_ms = MonotonicMs() + kReopenEveryMs;
    term.fd = OpenLocalScreen(reopen.path, false);
    if (term.fd < 0) return;
    reopen.path.clear();
  }
  pollfd entry{term.fd, POLLOUT, 0};
  if (poll(&entry, 1, 0) <= 0 || !(entry.revents & POLLOUT)) return;
  term.behind = false;
  TerminalRedraw(term, local.screen);
  TerminalFlush(term, local.screen);
}

void FlushAllDisplays() {
  CatchUpLocalScreen();
  for (Display* display : {&LocalDisplay(), &CallerDisplay()}) {
    TerminalFlush(display->term, display->screen);
    if (display->mirroring) TerminalFlush(display->mirror, display->screen);
  }
}

void StartConsole() {
  if (console_started) return;
  console_started = true;
  const Settings& settings = CurrentSettings();

  TakeTerminal();
  std::atexit(AtExitRestore);

  Display& local = LocalDisplay();
  ClearScreenModel(local.screen);
  if (!settings.host_present) {
    SetUpTerminal(local.term, STDOUT_FILENO, TerminalMode::kAnsi, settings.charset, true);
    SetResetOnStop(true);
    KeySource& keyboard = LocalKeyboard();
    keyboard = KeySource{};
    keyboard.kind = KeySource::Kind::kFd;
    keyboard.fd = STDIN_FILENO;
    keyboard.is_connection = true;
    TerminalBegin(local.term);
    return;
  }

  // With a host the local screen is drawn where the sysop asked, always in ANSI.
  int local_fd = -1;
  bool local_later = false;
  if (!settings.local_screen.empty()) {
    local_fd = OpenLocalScreen(settings.local_screen, true);
    if (local_fd < 0 && errno == ENXIO) {
      local_later = true;  // a FIFO nobody reads yet: drawn whole once a reader comes
      Reopen().path = settings.local_screen;
      Reopen().next_try_ms = MonotonicMs() + kReopenEveryMs;
    } else if (local_fd < 0) {
      std::fprintf(stderr, "ORVANE_LOCAL_SCREEN: cannot open %s (%s); the local screen is discarded\n",
                   settings.local_screen.c_str(), std::strerror(errno));
    }
  }
  SetUpTerminal(local.term, local_fd, TerminalMode::kAnsi, settings.charset, false);
  if (local_fd >= 0) TerminalBegin(local.term);
  local.term.behind = local_later;
  LocalKeyboard() = KeySource{};  // nobody types at the local console

  Display& caller = CallerDisplay();
  ClearScreenModel(caller.screen);
  SetUpTerminal(caller.term, STDOUT_FILENO, TerminalMode::kPlain, settings.charset, true);
  TerminalBegin(caller.term);
  KeySource& keys = CallerKeyboard();
  keys = KeySource{};
  keys.kind = KeySource::Kind::kFd;
  keys.fd = STDIN_FILENO;
  keys.is_connection = true;

  // Nobody sees the local screen: the exit report also goes to standard error, unless that is
  // the caller's connection, who sees it anyway.
  mirror_allowed = settings.local_screen.empty() && !SameFile(STDERR_FILENO, STDOUT_FILENO);
  SetUpTerminal(local.mirror, STDERR_FILENO, TerminalMode::kPlain, settings.charset, false);

  InstallHostReplacement();
}

void SetCallerTerminalAnsi(bool ansi) {
  if (!HostReplacementInstalled()) return;
  Display& caller = CallerDisplay();
  const TerminalMode mode = ansi ? TerminalMode::kAnsi : TerminalMode::kPlain;
  if (caller.term.mode == mode) return;
  TerminalFlush(caller.term, caller.screen);
  caller.term.mode = mode;
  SetResetOnStop(ansi);
  TerminalBegin(caller.term);
  if (ansi) RedrawAll(caller);
  caller.term.cursor_x = caller.screen.cursor_x;
  caller.term.cursor_y = caller.screen.cursor_y;
}

void MirrorToStandardError(bool on) {
  Display& local = LocalDisplay();
  if (on && mirror_allowed && !local.mirroring) {
    local.mirror.cursor_known = true;
    local.mirror.cursor_x = local.screen.cursor_x;
    local.mirror.cursor_y = local.screen.cursor_y;
    local.mirroring = true;
  } else if (!on && local.mirroring) {
    TerminalFlush(local.mirror, local.screen);
    local.mirroring = false;
  }
}

void RestoreTerminal() {
  for (Display* display : {&LocalDisplay(), &CallerDisplay()}) {
    TerminalEnd(display->term, display->screen);
    if (display->mirroring) TerminalFlush(display->mirror, display->screen);
  }
  LeaveRawMode();
  LeaveNonBlocking();
}

void SuspendRawMode() {
  FlushAllDisplays();
  for (Display* display : {&LocalDisplay(), &CallerDisplay()}) {
    TerminalEnd(display->term, display->screen);
  }
  LeaveRawMode();
  LeaveNonBlocking();  // a child expects its standard input and output as they were
}

void ResumeRawMode() {
  if (console_started) {
    EnterRawMode();
    EnterNonBlocking();
  }
  for (Display* display : {&LocalDisplay(), &CallerDisplay()}) {
    if (display->term.fd == STDOUT_FILENO) TerminalForget(display->term);
  }
}

void ResetConnectionState() {
  ResetConnectionLost();
  Reopen() = LocalScreenReopen{};
  mirror_allowed = false;
}

}  // namespace platform
