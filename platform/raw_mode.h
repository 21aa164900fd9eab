// Shared inside the platform layer: the terminal's raw mode, standard output's non-blocking mode,
// and the signals (a hang-up, a request to stop) that the console answers.
#pragma once

namespace platform {

// Takes the terminal: raw mode for standard input when it is a terminal (the mode found is kept to
// restore), standard output non-blocking, and the handlers of SIGHUP, SIGPIPE, SIGTERM, SIGINT and
// SIGQUIT installed.
void TakeTerminal();
// Raw mode and non-blocking output, left for a child or at the end and entered again; safe to call
// when already in the state asked for. LeaveNonBlocking is async-signal-safe.
void EnterRawMode();
void LeaveRawMode();
void EnterNonBlocking();
void LeaveNonBlocking();
// Whether a stop by signal first resets the terminal's colours and scroll region (an ANSI terminal
// on standard output).
void SetResetOnStop(bool ansi);
// A SIGHUP has come (ClearHangup forgets it, for tests).
bool HangupSeen();
void ClearHangup();

}  // namespace platform
