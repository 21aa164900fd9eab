/*
 * Wraps POSIX and std::filesystem calls in functions that can report a failure by returning false
 * and filling the caller's string; failures of the POSIX calls are worded from errno by one
 * helper. A lock keeps its open descriptor in BoardLock between calls, while the other functions
 * close what they open before they return. Listings are gathered in readdir order, which is
 * arbitrary, and sorted before they are handed back. Whole files are written to a temporary
 * neighbour and renamed into place, whereas WriteAt changes the existing file directly.
 */
#include "platform/board_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Returns false so that a caller can report and leave in one statement. It reads errno, so it has
// to run before close or unlink, which may overwrite it.
bool Failed(const std::string& what, const std::string& path, std::string& error) {
  error = path + ": " + what + ": " + std::strerror(errno);
  return false;
}

bool NameLess(const std::string& a, const std::string& b) {
  // Compared as unsigned bytes: where char is signed, 0xE9 would be negative and sort before 'A'
  // (0x41).
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

}  // namespace

// The flock lock belongs to this open of the file, so a second Lock on the same path waits even
// within one process. O_CLOEXEC keeps a program started by exec from inheriting the descriptor and
// holding the lock on. Pass a BoardLock that holds nothing, since its fd is overwritten.
bool Lock(BoardLock& lock, const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Failed("cannot open the lock", path, error);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    Failed("cannot lock", path, error);
    close(fd);
    return false;
  }
  lock.fd = fd;
  return true;
}

bool TryLock(BoardLock& lock, const std::string& path, bool& busy, std::string& error) {
  busy = false;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Failed("cannot open the lock", path, error);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Only EWOULDBLOCK means another holder; for any other failure `busy` stays false, so the
    // caller can tell waiting from giving up.
    busy = errno == EWOULDBLOCK;
    Failed(busy ? "held by another process" : "cannot lock", path, error);
    close(fd);
    return false;
  }
  lock.fd = fd;
  return true;
}

void Unlock(BoardLock& lock) {
  // Closing the descriptor releases the lock, and the -1 makes a second Unlock do nothing. The
  // lock file itself stays on disk.
  if (lock.fd >= 0) close(lock.fd);
  lock.fd = -1;
}

bool ListPlainFiles(const std::string& directory, std::vector<PlainFile>& files, std::string& error) {
  files.clear();
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return Failed("cannot read the directory", directory, error);
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat info {};
    // Flag 0 follows links, so a link to a regular file is listed under its own name with the
    // target's size and time.
    if (fstatat(dirfd(dir), name.c_str(), &info, 0) != 0) continue;  // vanished, or a dangling link
    if (!S_ISREG(info.st_mode)) continue;
    files.push_back({name, static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtime)});
  }
  closedir(dir);
  std::sort(files.begin(), files.end(),
            [](const PlainFile& a, const PlainFile& b) { return NameLess(a.name, b.name); });
  return true;
}

bool ListDirectories(const std::string& directory, std::vector<std::string>& names, std::string& error) {
  names.clear();
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return Failed("cannot read the directory", directory, error);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // The link itself is examined here, so a link to a directory is left out.
    if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
      names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end(), NameLess);
  return true;
}

bool ListLinks(const std::string& directory, std::vector<LinkEntry>& links, std::string& error) {
  links.clear();
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return Failed("cannot read the directory", directory, error);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    char target[4096];
    // Fails on anything that is not a symbolic link, which is how other entries are skipped. No
    // terminating NUL is written, so the length has to come from n.
    const ssize_t n = readlinkat(dirfd(dir), name.c_str(), target, sizeof target - 1);
    if (n < 0) continue;
    links.push_back({name, std::string(target, static_cast<std::size_t>(n))});
  }
  closedir(dir);
  std::sort(links.begin(), links.end(),
            [](const LinkEntry& a, const LinkEntry& b) { return NameLess(a.name, b.name); });
  return true;
}

bool MakeLink(const std::string& target, const std::string& path, std::string& error) {
  // The target is stored as plain text and need not exist; a relative one is resolved from the
  // link's directory. An existing name at `path` is an error, not replaced.
  if (symlink(target.c_str(), path.c_str()) != 0) return Failed("cannot make the link", path, error);
  return true;
}

bool RemoveEntry(const std::string& path, std::string& error) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return Failed("cannot remove", path, error);
  return true;
}

bool MakeDirectories(const std::string& path, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The second test covers a path that is no directory although no error was set; ec then has no
  // message, hence the fixed text.
  if (ec || !IsDirectory(path)) {
    error = path + ": cannot make the directory: " + (ec ? ec.message() : "not a directory");
    return false;
  }
  return true;
}

bool ReplaceFile(const std::string& from, const std::string& to, std::string& error) {
  // Rename works only within one file system; across two it fails and both names stay as they
  // were.
  if (rename(from.c_str(), to.c_str()) != 0) return Failed("cannot rename " + from + " to it", to, error);
  return true;
}

bool RemoveTree(const std::string& path, std::string& error) {
  std::error_code ec;
  // A path that does not exist is no error here, so removing twice succeeds.
  std::filesystem::remove_all(path, ec);
  if (ec) {
    error = path + ": cannot remove: " + ec.message();
    return false;
  }
  return true;
}

bool PathExists(const std::string& path) {
  struct stat info {};
  // lstat looks at the name itself, so a dangling link exists; IsDirectory follows links instead.
  return lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  // Works on the text alone, without resolving links. In /srv, "x/../files/" becomes "/srv/files/"
  // and then loses its slash, while a lone "/" is kept.
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
  bytes.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed("cannot open", path, error);
  char buffer[65536];
  for (;;) {
    // One read may return less than the buffer holds; only 0 marks the end. After a failure
    // `bytes` keeps the part already read.
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Failed("cannot read", path, error);
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error) {
  // The same directory keeps the rename within one file system, and the process id keeps two
  // writers' temporaries apart. If `path` is a link, the rename replaces the link, not its target.
  const std::string temporary = path + ".new" + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Failed("cannot create", temporary, error);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Failed("cannot write", temporary, error);
      close(fd);
      unlink(temporary.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so this is checked before the old file
  // is replaced.
  if (close(fd) != 0) {
    Failed("cannot write", temporary, error);
    unlink(temporary.c_str());
    return false;
  }
  if (!ReplaceFile(temporary, path, error)) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool ReadAt(const std::string& path, std::uint64_t offset, std::size_t count, std::string& bytes,
            std::string& error) {
  // Sized in full so that pread can fill it directly, then cut to what arrived: 100 bytes at
  // offset 950 of a 1000-byte file give 50. An offset past the end gives an empty string and true.
  bytes.assign(count, '\0');
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed("cannot open", path, error);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Failed("cannot read", path, error);
      close(fd);
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes.resize(done);
  return true;
}

bool WriteAt(const std::string& path, std::uint64_t offset, const std::string& bytes,
             std::string& error) {
  // Without O_CREAT a missing file is an error, and without O_TRUNC the bytes outside the written
  // range stay.
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Failed("cannot open", path, error);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Failed("cannot write", path, error);
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) return Failed("cannot write", path, error);
  return true;
}

long ProcessId() { return static_cast<long>(getpid()); }

bool SizeOfFile(const std::string& path, std::uint64_t& size, std::string& error) {
  struct stat info {};
  // Follows links; on failure `size` is left untouched.
  if (stat(path.c_str(), &info) != 0) return Failed("cannot examine", path, error);
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

}  // namespace platform
