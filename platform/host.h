// The console's start and end, the caller's connection, and what the door tells the replacement for
// the host's resident interface.
#pragma once

namespace platform {

// Starts the console before the door's start-up: screen model, terminal mode (raw, restored at any
// end), emulated BIOS; with ORVANE_HOST set, installs the host's resident interface as a resident
// host would (79h signature, 7Eh services, 10h/16h hooks, the data block).
void StartConsole();
// Restores the terminal (also run from signal handlers and the exit chain).
void RestoreTerminal();

// The caller's connection is gone (end of input, EIO, hang-up, failed write, SIGHUP).
bool ConnectionLost();

// The host's knowledge of its caller's terminal: ANSI (colours, positioning) when the caller's
// block says UsesColour, plain otherwise. Called by the door once it has read its configuration;
// until then the caller's terminal is taken as plain. No effect without a host.
void SetCallerTerminalAnsi(bool ansi);

// Around a child program that shares the door's terminal: the terminal's original mode for the
// child (everything pending is written first), the door's raw mode afterwards. After the child
// nothing is assumed about what the terminal shows: the door's next output positions and colours
// afresh and draws only what it changes.
void SuspendRawMode();
void ResumeRawMode();

// While the exit report is written: with a host and no local screen, text written to the console is
// also copied to standard error when standard error is not the caller's connection.
void MirrorToStandardError(bool on);

}  // namespace platform
