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
struct ExecLimits {
  bool watch_writes = false;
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

}  // namespace platform
