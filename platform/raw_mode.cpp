// The terminal's raw mode, standard output's non-blocking mode, and the signals: a hang-up is noted
// and wakes every wait; a request to stop puts the terminal back before the process ends by it.
#include "platform/raw_mode.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "platform/console_io.h"

namespace platform {
namespace {

// The terminal's state to restore; written before the handlers are installed.
struct termios original_termios {};
volatile std::sig_atomic_t raw_active = 0;
// Standard output's file status flags as found; O_NONBLOCK is added while the door has the
// connection, so that no write can hold the door, and taken off again for a child and at the end.
volatile std::sig_atomic_t stdout_flags = -1;
volatile std::sig_atomic_t nonblocking_active = 0;
volatile std::sig_atomic_t stdout_is_ansi = 0;
volatile std::sig_atomic_t hangup_seen = 0;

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

}  // namespace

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

void TakeTerminal() {
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &original_termios) == 0) EnterRawMode();
  stdout_flags = fcntl(STDOUT_FILENO, F_GETFL);
  EnterNonBlocking();
  InstallSignalHandlers();
}

void SetResetOnStop(bool ansi) { stdout_is_ansi = ansi ? 1 : 0; }

bool HangupSeen() { return hangup_seen != 0; }
void ClearHangup() { hangup_seen = 0; }

}  // namespace platform
