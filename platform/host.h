// The replacement for the host's resident interface, and the console's start and end.
#pragma once

namespace platform {

// Starts the console before the door's start-up: screen model, terminal mode (raw, restored at any
// end), emulated BIOS; with ORVANE_HOST set, installs the host's resident interface as a resident
// host would (79h signature, 7Eh services, 10h/16h hooks, the data block).
void StartConsole();
// Restores the terminal (also run from signal handlers and the exit chain).
void RestoreTerminal();

// Around an external program: SuspendRawMode gives the terminal back its original mode (when
// standard input is a terminal) so the child sees an ordinary terminal; ResumeRawMode puts the
// door's raw mode back after the child has ended.
void SuspendRawMode();
void ResumeRawMode();

// The caller's connection is gone (end of input, EIO, hang-up, failed write, SIGHUP).
bool ConnectionLost();

}  // namespace platform
