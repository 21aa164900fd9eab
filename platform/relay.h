// Starting a program for a caller whose connection a host handed over: on the console, on a
// terminal the host opened, or on a socket that carries telnet, relayed to a pty of its own so that
// the program and everything it starts see an ordinary terminal.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class DescriptorKind { kClosed, kSocket, kTerminal, kOther };

// What an inherited descriptor number is.
DescriptorKind KindOfDescriptor(int fd);

enum class CallerLine {
  kConsole,   // the program gets this process's standard input, output and error
  kTerminal,  // the descriptor is a terminal: it becomes the program's standard input and output
  kTelnet,    // the descriptor is a socket speaking telnet: relayed to a pty
};

struct ProgramStart {
  std::string program;                 // a host path
  std::vector<std::string> arguments;  // after the program's name
  std::vector<std::string> environment;  // the whole environment, "NAME=value"
  std::string directory;               // where it starts
};

struct ProgramEnd {
  bool started = false;
  int exit_code = 0;      // the exit code; 128 + the signal when a signal ended it
  std::string error;      // when it could not be started
};

// Runs the program for the caller on `line` (with `fd` for a terminal or a socket) and waits for
// it. With a socket: input from the caller has its telnet commands removed, output has 255
// doubled, binary mode is asked for both ways and never given up by this end, and the program runs
// on a pty of 80 x 25 as the leader of a session of its own. The caller hanging up hangs up the
// pty; the program ending (its output drained) closes the connection. SIGHUP or SIGTERM to this
// process count as the caller hanging up.
ProgramEnd RunForCaller(const ProgramStart& start, CallerLine line, int fd);

// This process's environment, "NAME=value" each.
std::vector<std::string> CurrentEnvironment();

// The directory of this process's own executable (empty when it cannot be told).
std::string OwnExecutableDirectory();

}  // namespace platform
