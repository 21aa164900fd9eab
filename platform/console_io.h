// Shared inside the platform layer: the two displays and keyboards of the console and the state of
// the caller's connection (host.cpp); with the emulated BIOS (bios.h) and the one wait (io_wait.h)
// that work on them.
#pragma once

#include <poll.h>

#include <cstdint>

#include "platform/bios.h"
#include "platform/io_wait.h"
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

// A link that takes no output for this long is a lost carrier.
inline constexpr std::int64_t kStallMs = 30 * 1000;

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
