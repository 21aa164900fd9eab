// DOS paths on a POSIX machine: drive map, '\' separators, case-insensitive lookup, expansion.
#pragma once

#include <string>

namespace platform {

// Converts a DOS path to a host path. A drive prefix X: becomes the mapped directory (an unmapped
// drive fails with DOS error 3), '\' becomes '/', a path starting with '/' is a host path already;
// each existing component is matched case-insensitively when the exact name is absent (exact match
// first, then the first case-insensitive match in name order). Returns false and sets dos_error
// on failure.
bool ToHostPath(const std::string& dos_path, std::string& host_path, int& dos_error);
// As ToHostPath, raising the run-time error on failure.
std::string HostPathOrRaise(const std::string& dos_path);

// Expands a relative path against the current directory (Pascal FExpand): the DOS form in upper
// case (C:\BBS\TEMP$$.$$) when the result lies under a mapped drive, else the host's absolute path.
std::string ExpandPath(const std::string& dos_path);

// The environment variable as the door sees it; PATH is presented with ';' between entries, and
// an unset or empty PATH is the system's default command path (DefaultCommandPath).
std::string GetEnvironment(const std::string& name);

// The system's default command path, ':' between entries (confstr's _CS_PATH: /bin:/usr/bin on
// Debian).
std::string DefaultCommandPath();

// The current directory (host path).
std::string CurrentDirectory();

}  // namespace platform
