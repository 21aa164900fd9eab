// Removing a directory with everything in it, whatever an un-archiver left there.
#pragma once

#include <string>

namespace platform {

// Called for each entry removed: its path below the removed directory ('/' between names, "" for
// the directory itself) and whether it was a directory. For tests that watch the order.
using RemovalObserver = void (*)(const std::string& relative_path, bool directory);

// Removes the directory (a DOS path) and everything below it: every Linux name, also those no DOS
// search shows (a '\', a control byte, a leading dot), at any depth and path length, never
// following a link (a link is removed, not what it leads to), in time proportional to what is
// there. Entries without rights are given them first. Within each directory the files go first,
// in the search order (by upper-cased name, ties by the exact name), then each subdirectory in the
// same order, emptied depth first and removed; the directory itself goes last. A name that is not
// a directory is removed as it is; a name that does not exist is nothing to do. The walk goes on
// past a failure, so that as much as possible goes. Returns 0 or the DOS error of the first
// failure.
int RemoveWholeTree(const std::string& dos_path, RemovalObserver observe = nullptr);

// Renames a directory that could not be removed out of the door's way, to a hidden name beside it
// (".TEMP$$.$$.leftover-N" for TEMP$$.$$), so that it stops nothing later. True with the new name
// (a host path) when it was moved.
bool MoveAside(const std::string& dos_path, std::string& moved_to);

}  // namespace platform
