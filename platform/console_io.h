// Shared inside the platform layer: the two displays and keyboards of the console, the emulated
// BIOS services that work on them, and the state of the caller's connection.
#pragma once

#include <poll.h>

#include <cstdint>

#include "platform/keys.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "platform/vectors.h"

namespace platform {

// A screen and the terminal it is drawn on; `mirror` (plain) copies it to standard error while
// the exit report is written and nobody sees the local screen.
struct Display {
  Screen screen;
  Terminal term;
  Terminal mirror;
  bool mirroring = false;
};

// The local screen: what the emulated video BIOS draws (without a host: the terminal on standard
// output). The caller's screen: what the host's video hook draws on the caller's connection.
Display& LocalDisplay();
Display& CallerDisplay();
// The local keyboard behind the emulated keyboard BIOS, and the caller's keys the host's keyboard
// hook reads.
KeySource& LocalKeyboard();
KeySource& CallerKeyboard();

// The interrupt 10h contract applied to one display (bios.cpp).
void VideoService(Display& display, Registers& regs);
// The interrupt 16h contract served from one keyboard (bios.cpp); `wait_ms` bounds how long the
// "key waiting?" service waits.
void KeyboardService(KeySource& keyboard, Registers& regs, int wait_ms);
// Registers the emulated BIOS and points the 10h and 16h vectors at it.
void InstallEmulatedBios();

inline constexpr std::uint16_t kZeroFlag = 0x0040;
// The "key waiting?" services wait until a key comes or the answer of the online hook could change
// (a hang-up, the next minute of the clock), not for a fixed time.
inline constexpr int kWaitForChange = -1;
// A link that takes no output for this long is a lost carrier.
inline constexpr std::int64_t kStallMs = 30 * 1000;

// The one wait (io_wait.cpp): until one of `fds` is ready (their revents set; true), a hang-up
// signal, the deadline (monotonic ms, -1 none) or another signal (false for the last three: the
// caller looks at the state again).
bool WaitForIo(pollfd* fds, int count, std::int64_t deadline_ms);
void OpenHangupPipe();
// From the SIGHUP handler: wakes every wait.
void NoteHangupSignal();
// Milliseconds until just past the next minute of the clock, when the time limit may have come.
std::int64_t MsToNextMinute();
// The door's online check (SetOnlineCheck) says the caller is gone or out of time.
bool OnlineCheckSaysGone();
// While one of these lives, "key waiting?" answers from what has arrived, without waiting.
struct NoKeyWait {
  NoKeyWait();
  ~NoKeyWait();
  NoKeyWait(const NoKeyWait&) = delete;
  NoKeyWait& operator=(const NoKeyWait&) = delete;
};
bool KeyWaitForbidden();

// Writes what a terminal has pending; a failure on the caller's connection means the caller is
// gone, and from then on everything for that terminal is discarded.
void WritePending(Terminal& term);
void FlushAllDisplays();
// The local screen's descriptor while it waits to be drawn whole again after dropping output (-1
// otherwise), how long a wait may last for it (-1: until its descriptor is writable), and the
// redraw once it can take output.
int LocalScreenWaitingFd();
std::int64_t LocalScreenRetryMs();
void CatchUpLocalScreen();

void MarkConnectionLost();
bool ConnectionLostFlag();
// The console's state as at the start, for its test fixture: the connection present, no hang-up,
// no local screen waiting to be opened again, no copy of the report to standard error.
void ResetConnectionState();
// The connection present again and the hang-up forgotten.
void ResetConnectionLost();

}  // namespace platform

namespace platform {
// Tests: the CRT unit as at program start (whole screen window, attribute 7, direct video).
void ResetCrtForTest();
}  // namespace platform
