// Running a program: argument conversion and wildcard expansion, exit status in DOS form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ExecResult {
  bool started = false;       // false: missing, not executable, wrong format; status then holds
                              // the DOS error of the failure (2, 3, 5, 8, 11), never 0
  std::uint16_t status = 0;   // high byte: 0 normal end, 1 SIGINT/SIGQUIT, 2 other signal; low byte exit code
  bool stopped_at_ceiling = false;  // the program wrote past its ceiling and was stopped
};

// What a run may do besides its work. With `watch_writes` the program's writes have a ceiling
// (ceiling.h): no single file it writes may pass the limit, and it is stopped once the file system
// of the current directory has lost more than the limit or is nearly full.
//
// With `on_screen` the program runs on a pseudo-terminal of the door's own (80 x 25, in a session of
// its own): what it prints is written to the PC screen as the video BIOS teletype writes it (see
// child_text.h), through the interrupt 10h vector, so the caller, the local screen and the model
// agree and the door's text follows the child's; the caller's keys reach it while it runs. The
// door's terminal stays as it is. Without it the program gets the door's standard input and
// output (the transfer program).
//
// A caller who hangs up while a program runs: the program gets SIGHUP (on its own pty, its whole
// process group).
//
// `announce`, when given, draws what the caller is told about the run (the command line, say):
// once the program has started on its own pty, so that the door draws while the program starts,
// and before anything the program prints is shown; else before the program starts (it then shares
// the door's terminal), or when it cannot be started at all, before the run's result is known.
struct ExecLimits {
  bool watch_writes = false;
  bool on_screen = false;
  void (*announce)(const std::string& program, const std::string& command_line) = nullptr;
};

// Splits the command line at blanks (a double-quoted run keeps its blanks), converts path
// arguments (those holding '\' or '/', or a drive prefix), turns a last component "*.*" into "*",
// and expands '*' and '?' with the directory search (DOS matching, its order; "." and ".." and
// hidden names left out, as a shell leaves them out); an argument that matches nothing stays as it
// is, and a double-quoted argument is converted but not expanded. A name the expansion finds is
// one argument whatever it holds, never expanded again, and one that would begin with '-' is given
// as "./" and the name, so that no program takes it for an option.
std::vector<std::string> ConvertArguments(const std::string& command_line);

// True when the text, double-quoted on a command line, reaches the program as one argument that
// is exactly it (path conversion aside): it holds no double quote and no zero byte, and its last
// component is not "*.*".
bool PassableQuoted(const std::string& text);

// Starts the program (a DOS path, converted; a bare name is relative to the current directory)
// directly, with the door's environment and standard input/output, restoring the terminal's
// original mode for the child and the door's raw mode afterwards, and waits for it.
ExecResult RunExternal(const std::string& program, const std::string& command_line,
                       const ExecLimits& limits = {});

// A run on a pty of the door's own may come soon (the caller is asked whether to extract): a pty is
// made ready at the door's next wait for a key, so that the run need not make one while the caller
// waits for it. Once a program has run on a pty, one stays ready for the next run. Each child still
// gets a pty that no other process has had, and nobody can open it before its run: it is unlocked
// only then. A pty that cannot be made ready costs nothing: the run makes its own.
void ExpectRunOnScreen();

// Inside the platform layer: the console's waits for a key call this before they wait. The master
// of the last child's pty is closed (its hang-up reaches whatever the child left behind on it) and a
// pty is made ready when one is wanted.
void TidyChildPtys();

}  // namespace platform
