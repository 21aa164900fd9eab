// What an un-archiver may leave behind on POSIX, made safe before anything reads it.
#pragma once

#include <string>

namespace platform {

// Removes every entry below the directory that is not a regular file or a directory (symbolic
// links, FIFOs, sockets, devices) and every regular file that also has a name outside it (a hard
// link); renames members whose names hold a byte the door cannot handle (a control byte 1-31 or
// 127, a blank, a double quote, '\', '*' or '?': each becomes '_', with "~n" before the extension
// when that name is taken) and members whose names equal another's when letter case is ignored
// (the first in the search order keeps its name); removes what lies deeper than a path can name
// (a full path past 4,095 bytes); and makes every remaining entry readable and writable by the door
// (directories also searchable). So no member leads outside it, every member name reaches a program
// as one argument and is never expanded again, no name moves the caller's cursor, each member is
// found as itself by the door's case-blind lookups, and removal succeeds. Never follows a symbolic
// link. A failure raises the run-time error of the failing operation.
void MakeExtractionSafe(const std::string& dos_path);

}  // namespace platform
