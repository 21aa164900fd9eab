// What an un-archiver may leave behind on POSIX, made safe before anything reads it.
//
// DOS un-archivers could only make files and directories. Here an archive can also bring symbolic
// links, FIFOs, devices, hard links to files elsewhere and entries without permissions. The walk
// removes everything that is neither a regular file nor a directory, gives the door read and write
// rights (and search rights on directories), and removes hard-linked files whose other names lie
// outside the directory. It never follows a symbolic link: each directory is entered with
// O_NOFOLLOW from an open handle of its parent, and the walk climbs back through "..", so it needs
// two open handles whatever the depth.
#include "platform/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/runtime.h"

namespace platform {
namespace {

constexpr mode_t kFileRights = S_IRUSR | S_IWUSR;
constexpr mode_t kDirectoryRights = S_IRUSR | S_IWUSR | S_IXUSR;

[[noreturn]] void Fail(int err) { RaiseRunError(DosErrorFromErrno(err, FileOp::kDirectory)); }

// A regular file with more than one name: its names found inside, and how many it has in all.
struct SharedFile {
  nlink_t links = 0;
  std::vector<std::string> paths;  // relative to the swept directory
};
using SharedFiles = std::map<std::pair<dev_t, ino_t>, SharedFile>;

// One directory on the way down: the subdirectories still to visit and the path to it.
struct Level {
  std::string path;  // relative to the swept directory, "" for itself
  std::vector<std::string> subdirectories;
  std::size_t next = 0;
};

std::string Join(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "/" + name;
}

void AddRights(int dir_fd, const char* name, const struct stat& st, mode_t rights) {
  if ((st.st_mode & rights) == rights) return;
  if (fchmodat(dir_fd, name, (st.st_mode & 07777) | rights, 0) != 0 && errno != ENOENT) Fail(errno);
}

// Deals with every entry of the open directory and returns the subdirectories to visit.
std::vector<std::string> SweepEntries(int dir_fd, const std::string& path, SharedFiles& shared) {
  const int list_fd = dup(dir_fd);
  if (list_fd < 0) Fail(errno);
  DIR* dir = fdopendir(list_fd);
  if (dir == nullptr) {
    const int err = errno;
    close(list_fd);
    Fail(err);
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);

  std::vector<std::string> subdirectories;
  for (const std::string& name : names) {
    struct stat st {};
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      Fail(errno);
    }
    if (S_ISDIR(st.st_mode)) {
      AddRights(dir_fd, name.c_str(), st, kDirectoryRights);
      subdirectories.push_back(name);
    } else if (S_ISREG(st.st_mode)) {
      if (st.st_nlink > 1) {
        // Decided once every name inside is known: a name outside may belong to anyone.
        SharedFile& file = shared[{st.st_dev, st.st_ino}];
        file.links = st.st_nlink;
        file.paths.push_back(Join(path, name));
      } else {
        AddRights(dir_fd, name.c_str(), st, kFileRights);
      }
    } else if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      Fail(errno);
    }
  }
  return subdirectories;
}

// Hard links that stay within the directory are members like any other; a file that also has a
// name outside would let the door read or change that file, so all its names here go.
void SettleSharedFiles(int root_fd, const SharedFiles& shared) {
  for (const auto& [id, file] : shared) {
    const bool all_inside = file.paths.size() >= file.links;
    for (const std::string& path : file.paths) {
      if (all_inside) {
        struct stat st {};
        if (fstatat(root_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) AddRights(root_fd, path.c_str(), st, kFileRights);
      } else if (unlinkat(root_fd, path.c_str(), 0) != 0 && errno != ENOENT) {
        Fail(errno);
      }
    }
  }
}

}  // namespace

void MakeExtractionSafe(const std::string& dos_path) {
  const std::string root = HostPathOrRaise(dos_path);
  struct stat st {};
  if (lstat(root.c_str(), &st) != 0) Fail(errno);
  if (!S_ISDIR(st.st_mode)) {
    // Something took the directory's place: it is no place to read members from.
    if (unlink(root.c_str()) != 0) Fail(errno);
    return;
  }
  if ((st.st_mode & kDirectoryRights) != kDirectoryRights &&
      chmod(root.c_str(), (st.st_mode & 07777) | kDirectoryRights) != 0) {
    Fail(errno);
  }

  const int root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) Fail(errno);
  int current = dup(root_fd);
  if (current < 0) {
    const int err = errno;
    close(root_fd);
    Fail(err);
  }

  SharedFiles shared;
  std::vector<Level> levels;
  try {
    levels.push_back(Level{"", SweepEntries(current, "", shared), 0});
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.next < level.subdirectories.size()) {
        const std::string name = level.subdirectories[level.next++];
        const int child = openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
          if (errno == ENOENT) continue;
          Fail(errno);
        }
        close(current);
        current = child;
        const std::string path = Join(level.path, name);
        // `level` may move when the vector grows; it is not used after this.
        levels.push_back(Level{path, SweepEntries(current, path, shared), 0});
      } else {
        levels.pop_back();
        if (levels.empty()) break;
        const int parent = openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) Fail(errno);
        close(current);
        current = parent;
      }
    }
    SettleSharedFiles(root_fd, shared);
  } catch (...) {
    close(current);
    close(root_fd);
    throw;
  }
  close(current);
  close(root_fd);
}

}  // namespace platform
