// Removing a directory tree by descriptor.
//
// The walk holds one open directory at a time: it enters a subdirectory through its parent's handle
// with O_NOFOLLOW, and climbs back through "..", checking that it arrives where it came from. No
// path is ever built, so neither depth nor the length of names limits it, and a link met on the
// way is removed as a name, never entered.
#include "platform/tree.h"
#include "platform/tree_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/dirsearch.h"
#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/letters.h"
#include "platform/paths.h"

namespace platform {

int ListEntriesAt(int dir_fd, std::vector<std::pair<std::string, unsigned char>>& entries) {
  // Each record: the inode (8 bytes), the next position (8), the record's length (2), the kind (1)
  // and the name, ended by a zero byte.
  constexpr std::size_t kLengthAt = offsetof(struct dirent64, d_reclen);
  constexpr std::size_t kKindAt = offsetof(struct dirent64, d_type);
  constexpr std::size_t kNameAt = offsetof(struct dirent64, d_name);
  alignas(struct dirent64) char buffer[32768];
  for (;;) {
    const ssize_t got = getdents64(dir_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (std::size_t at = 0; at + kNameAt < static_cast<std::size_t>(got);) {
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + kLengthAt, sizeof length);
      if (length <= kNameAt || at + length > static_cast<std::size_t>(got)) return EIO;
      const char* name = buffer + at + kNameAt;
      const std::size_t name_length = strnlen(name, length - kNameAt);
      const std::string_view entry(name, name_length);
      if (entry != "." && entry != "..") {
        entries.emplace_back(std::string(entry), static_cast<unsigned char>(buffer[at + kKindAt]));
      }
      at += length;
    }
  }
}

namespace {

constexpr mode_t kDirectoryRights = S_IRWXU;
constexpr int kMaxAsideTries = 1000;

// One directory on the way down: its identity, to know it again on the way back, and the
// subdirectories still to enter.
struct Level {
  std::string name;  // in its parent
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> subdirectories;
  std::size_t next = 0;
};

struct Walk {
  RemovalObserver observe = nullptr;
  std::vector<Level> levels;
  int first_error = 0;  // an errno

  void Note(int err) {
    if (first_error == 0) first_error = err;
  }
  void Removed(const std::string& name, bool directory) const {
    if (observe == nullptr) return;
    std::string path;
    for (std::size_t i = 1; i < levels.size(); ++i) path += levels[i].name + "/";
    observe(path + name, directory);
  }
};

// Gives a directory the rights its emptying needs.
void OpenUp(int fd, const struct stat& st, Walk& walk) {
  if ((st.st_mode & kDirectoryRights) != kDirectoryRights && fchmod(fd, (st.st_mode & 07777) | kDirectoryRights) != 0) {
    walk.Note(errno);
  }
}

// Removes every entry of the open directory that is not a directory, in the search order, and
// returns its subdirectories in that order.
std::vector<std::string> EmptyOfFiles(int fd, Walk& walk) {
  std::vector<std::pair<std::string, unsigned char>> entries;
  if (const int err = ListEntriesAt(fd, entries)) {
    walk.Note(err);
    return {};
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return SearchNameOrder(a.first, b.first); });

  std::vector<std::string> subdirectories;
  for (const auto& [name, type] : entries) {
    bool directory = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) walk.Note(errno);
        continue;
      }
      directory = S_ISDIR(st.st_mode);
    }
    if (directory) {
      subdirectories.push_back(name);
    } else if (unlinkat(fd, name.c_str(), 0) == 0) {
      walk.Removed(name, false);
    } else if (errno != ENOENT) {
      walk.Note(errno);
    }
  }
  return subdirectories;
}

// Opens a subdirectory without following a link, giving it search and read rights when it lacks
// them. -1 when it cannot be entered.
int Enter(int parent, const std::string& name, Walk& walk, struct stat& st) {
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) walk.Note(errno);
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    // Replaced since it was listed: a name like any other.
    if (unlinkat(parent, name.c_str(), 0) == 0) {
      walk.Removed(name, false);
    } else if (errno != ENOENT) {
      walk.Note(errno);
    }
    return -1;
  }
  if ((st.st_mode & kDirectoryRights) != kDirectoryRights) {
    fchmodat(parent, name.c_str(), (st.st_mode & 07777) | kDirectoryRights, 0);
  }
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) walk.Note(errno);
  return fd;
}

void RemoveBelow(int root_fd, const struct stat& root_st, Walk& walk) {
  int current = dup(root_fd);
  if (current < 0) {
    walk.Note(errno);
    return;
  }
  OpenUp(current, root_st, walk);
  walk.levels.push_back(Level{"", root_st.st_dev, root_st.st_ino, EmptyOfFiles(current, walk), 0});
  while (!walk.levels.empty()) {
    Level& level = walk.levels.back();
    if (level.next < level.subdirectories.size()) {
      const std::string name = level.subdirectories[level.next++];
      struct stat st {};
      const int child = Enter(current, name, walk, st);
      if (child < 0) continue;
      close(current);
      current = child;
      // `level` may move when the vector grows; it is not used after this.
      walk.levels.push_back(Level{name, st.st_dev, st.st_ino, {}, 0});
      OpenUp(current, st, walk);
      walk.levels.back().subdirectories = EmptyOfFiles(current, walk);
      continue;
    }
    const std::string name = level.name;
    if (walk.levels.size() == 1) break;  // the directory itself goes by its path
    const Level& parent_level = walk.levels[walk.levels.size() - 2];
    const int parent = openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat parent_st {};
    if (parent < 0 || fstat(parent, &parent_st) != 0 || parent_st.st_dev != parent_level.dev ||
        parent_st.st_ino != parent_level.ino) {
      // Moved while the walk was below it: going on could remove what is not ours.
      walk.Note(parent < 0 ? errno : EBUSY);
      if (parent >= 0) close(parent);
      break;
    }
    close(current);
    current = parent;
    walk.levels.pop_back();
    if (unlinkat(current, name.c_str(), AT_REMOVEDIR) == 0) {
      walk.Removed(name, true);
    } else if (errno != ENOENT) {
      walk.Note(errno);
    }
  }
  close(current);
}

}  // namespace

int RemoveSubtreeAt(int dir_fd, const std::string& name) {
  Walk walk;
  struct stat st {};
  const int fd = Enter(dir_fd, name, walk, st);
  if (fd >= 0) {
    RemoveBelow(fd, st, walk);
    close(fd);
    if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) walk.Note(errno);
  }
  return walk.first_error;
}

int RemoveWholeTree(const std::string& dos_path, RemovalObserver observe) {
  std::string host_path;
  int dos_error = 0;
  if (!ToHostPath(dos_path, host_path, dos_error)) return dos_error == kDosFileNotFound || dos_error == kDosPathNotFound ? 0 : dos_error;
  struct stat st {};
  if (lstat(host_path.c_str(), &st) != 0) {
    return errno == ENOENT ? 0 : DosErrorFromErrno(errno, FileOp::kDirectory);
  }
  Walk walk;
  walk.observe = observe;
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(host_path.c_str()) != 0 && errno != ENOENT) return DosErrorFromErrno(errno, FileOp::kDirectory);
    walk.Removed("", false);
    return 0;
  }
  const int root_fd = open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) {
    walk.Note(errno);
  } else {
    RemoveBelow(root_fd, st, walk);
    close(root_fd);
  }
  walk.levels.clear();
  if (rmdir(host_path.c_str()) == 0) {
    walk.Removed("", true);
  } else if (errno != ENOENT) {
    walk.Note(errno);
  }
  return walk.first_error == 0 ? 0 : DosErrorFromErrno(walk.first_error, FileOp::kDirectory);
}

bool MoveAside(const std::string& dos_path, std::string& moved_to) {
  std::string host_path;
  int dos_error = 0;
  if (!ToHostPath(dos_path, host_path, dos_error)) return false;
  const std::size_t slash = host_path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : host_path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  for (int n = 1; n <= kMaxAsideTries; ++n) {
    const std::string target = directory + "." + name + ".leftover-" + std::to_string(n);
    if (renameat2(AT_FDCWD, host_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      moved_to = target;
      return true;
    }
    if (errno != EEXIST && errno != ENOTEMPTY) return false;
  }
  return false;
}

}  // namespace platform
