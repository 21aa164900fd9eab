// The console's start and end on a POSIX terminal, the caller's connection, and the replacement
// for the host's resident interface.
//
// Without a host the local screen is the terminal on standard output (always ANSI) and the local
// keyboard is standard input: a visit at the console. With ORVANE_HOST set the replacement installs
// itself before the door starts, as a resident host would: the signature in the vector of 79h, its
// services behind 7Eh, and hooks in 10h and 16h. The video hook draws every operation on the
// caller's connection (standard output) and passes it on to the BIOS, which draws only the local
// screen (ORVANE_LOCAL_SCREEN, or nowhere); the keyboard hook gives the caller's keys (standard
// input). Its data block holds, at 83 and 107, the BIOS vectors it took over, so that exchanging
// them (SwapScreenHooks) really takes the host out of the path.
#include "platform/host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_io.h"
#include "platform/crt.h"
#include "platform/host_protocol.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "platform/testing.h"

namespace platform {
namespace {

constexpr FarPtr kHostServiceEntry{0xC800, 0x0100};
constexpr FarPtr kHostVideoHook{0xC800, 0x0200};
constexpr FarPtr kHostKeyboardHook{0xC800, 0x0300};

struct HostReplacement {
  bool installed = false;
  FarPtr block;
  FarPtr bios_video;     // what the hooks pass on to
  FarPtr bios_keyboard;
};

HostReplacement& Host() {
  static HostReplacement host;
  return host;
}

volatile std::sig_atomic_t hangup_seen = 0;
bool connection_lost = false;

// The terminal's state to restore; written before the handlers are installed.
struct termios original_termios {};
volatile std::sig_atomic_t raw_active = 0;
// Standard output's file status flags as found; O_NONBLOCK is added while the door has the
// connection, so that no write can hold the door, and taken off again for a child and at the end.
volatile std::sig_atomic_t stdout_flags = -1;
volatile std::sig_atomic_t nonblocking_active = 0;
volatile std::sig_atomic_t stdout_is_ansi = 0;
bool console_started = false;
bool mirror_allowed = false;

// Service 2: BX = 1 while the carrier is present, else 0. Service 12: the extraction notice, which
// the caller does not see. Service 199 with CX = 0: CX = 736Ch, AX:BX = the data block.
void HostService(Registers& regs) {
  switch (regs.ax) {
    case kCarrierService:
      regs.bx = ConnectionLostFlag() ? 0 : 1;
      break;
    case kExtractionNoticeService:
      break;
    case kBlockQueryService:
      if (regs.cx == 0) {
        regs.cx = kBlockConfirmation;
        regs.ax = Host().block.segment;
        regs.bx = Host().block.offset;
      }
      break;
    default:
      break;
  }
}

// Every video operation reaches the caller's screen, then the local one (whose answers count).
void HostVideoHook(Registers& regs) {
  Registers for_caller = regs;
  VideoService(CallerDisplay(), for_caller);
  CallHandlerAt(Host().bios_video, regs);
}

bool LocalKeyWaiting(Registers& regs) {
  Registers check;
  check.ax = 0x0100;
  check.flags = kZeroFlag;
  CallHandlerAt(Host().bios_keyboard, check);
  if (check.flags & kZeroFlag) return false;
  regs.ax = check.ax;
  return true;
}

// The caller's keys first, then the local keyboard's.
void HostKeyboardHook(Registers& regs) {
  const std::uint8_t service = static_cast<std::uint8_t>(regs.ax >> 8);
  KeySource& caller = CallerKeyboard();
  std::uint16_t key = 0;
  switch (service) {
    case 0x00:
    case 0x10:
      for (;;) {
        if (KeySourceCheck(caller, kWaitForChange, key)) {
          regs.ax = KeySourceRead(caller);
          return;
        }
        Registers local;
        if (LocalKeyWaiting(local)) {
          local.ax = static_cast<std::uint16_t>(service << 8);
          CallHandlerAt(Host().bios_keyboard, local);
          regs.ax = local.ax;
          return;
        }
      }
    case 0x01:
    case 0x11:
      if (KeySourceCheck(caller, kWaitForChange, key)) {
        regs.ax = key;
        regs.flags = static_cast<std::uint16_t>(regs.flags & ~kZeroFlag);
        return;
      }
      CallHandlerAt(Host().bios_keyboard, regs);
      return;
    default:
      CallHandlerAt(Host().bios_keyboard, regs);
  }
}

void InstallHost() {
  HostReplacement& host = Host();
  host.block = AllocateFarBlock(kHostBlockSize);
  host.bios_video = GetIntVec(kVideoVector);
  host.bios_keyboard = GetIntVec(kKeyboardVector);
  RegisterHandler(kHostServiceEntry, HostService);
  RegisterHandler(kHostVideoHook, HostVideoHook);
  RegisterHandler(kHostKeyboardHook, HostKeyboardHook);
  WriteFarByte(host.block, kSlotsInUseOffset, 1);
  WriteFarPointer(host.block, kVideoSlotOffset, host.bios_video);
  WriteFarPointer(host.block, kKeyboardSlotOffset, host.bios_keyboard);
  SetIntVec(kHostSignatureVector, kHostSignature);
  SetIntVec(kHostServiceVector, kHostServiceEntry);
  SetIntVec(kVideoVector, kHostVideoHook);
  SetIntVec(kKeyboardVector, kHostKeyboardHook);
  host.installed = true;
}

void EnterRawMode() {
  if (!isatty(STDIN_FILENO)) return;
  termios raw = original_termios;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) == 0) raw_active = 1;
}

void LeaveRawMode() {
  if (raw_active) {
    tcsetattr(STDIN_FILENO, TCSADRAIN, &original_termios);
    raw_active = 0;
  }
}

void EnterNonBlocking() {
  if (stdout_flags < 0 || nonblocking_active) return;
  if (fcntl(STDOUT_FILENO, F_SETFL, stdout_flags | O_NONBLOCK) == 0) nonblocking_active = 1;
}

// Async-signal-safe: also run from the handlers.
void LeaveNonBlocking() {
  if (!nonblocking_active) return;
  fcntl(STDOUT_FILENO, F_SETFL, static_cast<int>(stdout_flags));
  nonblocking_active = 0;
}

void OnHangup(int) {
  hangup_seen = 1;
  NoteHangupSignal();
}

// A request to stop: the terminal is put back before the process ends by the same signal.
void OnTerminate(int signal_number) {
  if (stdout_is_ansi) {
    static const char kReset[] = "\x1b[0m\x1b[r\r\n";
    ssize_t ignored = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
    (void)ignored;
  }
  if (raw_active) tcsetattr(STDIN_FILENO, TCSANOW, &original_termios);
  LeaveNonBlocking();
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void InstallSignalHandlers() {
  OpenHangupPipe();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);  // a failed write is seen as EPIPE instead

  struct sigaction hangup {};
  hangup.sa_handler = OnHangup;
  sigemptyset(&hangup.sa_mask);
  sigaction(SIGHUP, &hangup, nullptr);  // no SA_RESTART: a wait in poll notices at once

  for (int signal_number : {SIGTERM, SIGINT, SIGQUIT}) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction terminate {};
    terminate.sa_handler = OnTerminate;
    sigemptyset(&terminate.sa_mask);
    sigaction(signal_number, &terminate, nullptr);
  }
}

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
bool ConnectionLostFlag() { return connection_lost || hangup_seen != 0; }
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

  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &original_termios) == 0) EnterRawMode();
  stdout_flags = fcntl(STDOUT_FILENO, F_GETFL);
  EnterNonBlocking();
  InstallSignalHandlers();
  std::atexit(AtExitRestore);

  Display& local = LocalDisplay();
  ClearScreenModel(local.screen);
  if (!settings.host_present) {
    SetUpTerminal(local.term, STDOUT_FILENO, TerminalMode::kAnsi, settings.charset, true);
    stdout_is_ansi = 1;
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

  InstallHost();
}

void SetCallerTerminalAnsi(bool ansi) {
  if (!Host().installed) return;
  Display& caller = CallerDisplay();
  const TerminalMode mode = ansi ? TerminalMode::kAnsi : TerminalMode::kPlain;
  if (caller.term.mode == mode) return;
  TerminalFlush(caller.term, caller.screen);
  caller.term.mode = mode;
  stdout_is_ansi = ansi ? 1 : 0;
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

// The fixture of platform/testing.h.

namespace {
void ResetDisplayForTest(Display& display, bool active) {
  ClearScreenModel(display.screen);
  display.term = Terminal{};
  display.term.capture = active;
  display.mirror = Terminal{};
  display.mirroring = false;
  if (active) TerminalBegin(display.term);
  display.term.pending.clear();
  display.term.captured.clear();
}
}  // namespace

void ResetConsoleForTest() {
  ResetMachineForTest();
  ResetCrtForTest();
  ResetDisplayForTest(LocalDisplay(), true);
  ResetDisplayForTest(CallerDisplay(), false);
  LocalKeyboard() = KeySource{};
  LocalKeyboard().kind = KeySource::Kind::kFeed;
  CallerKeyboard() = KeySource{};
  Host() = HostReplacement{};
  Reopen() = LocalScreenReopen{};
  SetOnlineCheck(nullptr);
  connection_lost = false;
  hangup_seen = 0;
  mirror_allowed = false;
  ClearPendingIoError();
}

void InstallHostForTest(bool caller_ansi) {
  ResetConsoleForTest();
  LocalKeyboard() = KeySource{};
  CallerKeyboard().kind = KeySource::Kind::kFeed;
  CallerKeyboard().is_connection = true;
  ResetDisplayForTest(CallerDisplay(), true);
  CallerDisplay().term.mode = caller_ansi ? TerminalMode::kAnsi : TerminalMode::kPlain;
  CallerDisplay().term.caller_connection = true;
  TerminalBegin(CallerDisplay().term);
  CallerDisplay().term.pending.clear();
  CallerDisplay().term.captured.clear();
  InstallHost();
}

void SetLocalTerminalForTest(bool ansi, Charset charset) {
  Terminal& term = LocalDisplay().term;
  term.mode = ansi ? TerminalMode::kAnsi : TerminalMode::kPlain;
  term.charset = charset;
  TerminalBegin(term);
  term.pending.clear();
  term.captured.clear();
  term.cursor_x = LocalDisplay().screen.cursor_x;
  term.cursor_y = LocalDisplay().screen.cursor_y;
}

void FeedKeys(std::string_view bytes) {
  KeySource& keyboard =
      CallerKeyboard().kind == KeySource::Kind::kFeed ? CallerKeyboard() : LocalKeyboard();
  keyboard.feed.append(bytes);
  keyboard.ended = false;
}

bool FeedEmpty() {
  for (KeySource* keyboard : {&LocalKeyboard(), &CallerKeyboard()}) {
    if (keyboard->kind != KeySource::Kind::kFeed) continue;
    if (!keyboard->feed.empty() || !keyboard->decoder.keys.empty()) return false;
  }
  return true;
}

void SetConnectionLostForTest(bool lost) {
  connection_lost = lost;
  hangup_seen = 0;
}

std::string ScreenRow(int y) {
  std::string row;
  if (y < 1 || y > kScreenRows) return row;
  for (const Cell& cell : LocalDisplay().screen.cells[y - 1]) row += static_cast<char>(cell.glyph);
  return row;
}

Cell ScreenCell(int x, int y) {
  if (x < 1 || x > kScreenColumns || y < 1 || y > kScreenRows) return Cell{};
  return LocalDisplay().screen.cells[y - 1][x - 1];
}

Cell CallerScreenCell(int x, int y) {
  if (x < 1 || x > kScreenColumns || y < 1 || y > kScreenRows) return Cell{};
  return CallerDisplay().screen.cells[y - 1][x - 1];
}

std::string CallerScreenRow(int y) {
  std::string row;
  if (y < 1 || y > kScreenRows) return row;
  for (const Cell& cell : CallerDisplay().screen.cells[y - 1]) row += static_cast<char>(cell.glyph);
  return row;
}

int CursorX() { return LocalDisplay().screen.cursor_x + 1; }
int CursorY() { return LocalDisplay().screen.cursor_y + 1; }

std::string TakeTerminalOutput() {
  Terminal& term = LocalDisplay().term;
  TerminalFlush(term, LocalDisplay().screen);
  std::string out = std::move(term.captured);
  term.captured.clear();
  return out;
}

std::string TakeCallerOutput() {
  Terminal& term = CallerDisplay().term;
  TerminalFlush(term, CallerDisplay().screen);
  std::string out = std::move(term.captured);
  term.captured.clear();
  return out;
}

}  // namespace platform
