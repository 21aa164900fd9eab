// What an un-archiver may leave behind on POSIX, made safe before anything reads it.
#pragma once

#include <string>

namespace platform {

// Removes every entry below the directory that is not a regular file or a directory (symbolic
// links, FIFOs, sockets, devices), and makes every remaining entry readable and writable by the
// door (directories also searchable), so that no member leads outside it and removal succeeds.
// Never follows a symbolic link.
void MakeExtractionSafe(const std::string& dos_path);

}  // namespace platform
