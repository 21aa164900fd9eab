// What an un-archiver may leave behind on POSIX, made safe before anything reads it.
#pragma once

#include <string>

namespace platform {

// Removes every entry below the directory that is not a regular file or a directory (symbolic
// links, FIFOs, sockets, devices) and every regular file that also has a name outside it (a hard
// link), renames members whose names hold a blank, tab or double quote (each becomes '_', with
// "~n" before the extension when that name is taken), and makes every remaining entry readable and
// writable by the door (directories also searchable), so that no member leads outside it, every
// member name reaches a program as one argument, and removal succeeds. Never follows a symbolic
// link. A failure raises the run-time error of the failing operation.
void MakeExtractionSafe(const std::string& dos_path);

}  // namespace platform
