// Files of a board kept in ordinary host directories: an exclusive lock between the nodes, the
// regular files of a directory, a directory of symbolic links, whole files replaced at once, and
// bytes read and written at an offset. Host paths throughout; every call answers with an error
// text instead of ending the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// An exclusive lock on a file (created when missing), held until Unlock or the end of the
// process. Waits for another holder.
struct BoardLock {
  int fd = -1;
};
bool Lock(BoardLock& lock, const std::string& path, std::string& error);
// The same without waiting: false, with `busy` set, when another process holds it.
bool TryLock(BoardLock& lock, const std::string& path, bool& busy, std::string& error);
void Unlock(BoardLock& lock);

struct PlainFile {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970
};

// The regular files of a directory (links followed; names beginning with '.' left out), in
// byte order of their names.
bool ListPlainFiles(const std::string& directory, std::vector<PlainFile>& files, std::string& error);

// The names of the directories in a directory (not following links).
bool ListDirectories(const std::string& directory, std::vector<std::string>& names, std::string& error);

// The symbolic links of a directory and what each points to.
struct LinkEntry {
  std::string name;
  std::string target;
};
bool ListLinks(const std::string& directory, std::vector<LinkEntry>& links, std::string& error);
bool MakeLink(const std::string& target, const std::string& path, std::string& error);
// Removes a file or a link (not a directory); a name already gone is no error.
bool RemoveEntry(const std::string& path, std::string& error);
bool MakeDirectories(const std::string& path, std::string& error);
// Renames over an existing file at once.
bool ReplaceFile(const std::string& from, const std::string& to, std::string& error);
// Removes a directory and everything below it (links are removed, not followed).
bool RemoveTree(const std::string& path, std::string& error);
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// The absolute, normalised form of a path (relative to the current directory).
std::string AbsolutePath(const std::string& path);

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error);
// Writes beside the file and renames over it.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error);
// Reads up to `count` bytes at `offset`; fewer at the end of the file.
bool ReadAt(const std::string& path, std::uint64_t offset, std::size_t count, std::string& bytes,
            std::string& error);
// Writes the bytes at `offset` of an existing file, in place.
bool WriteAt(const std::string& path, std::uint64_t offset, const std::string& bytes,
             std::string& error);
// This process's id, to name scratch files no other process uses.
long ProcessId();

bool SizeOfFile(const std::string& path, std::uint64_t& size, std::string& error);

}  // namespace platform
