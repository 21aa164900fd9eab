// What an un-archiver may leave behind on POSIX, made safe before anything reads it.
//
// DOS un-archivers could only make files and directories. Here an archive can also bring symbolic
// links, FIFOs, devices, hard links to files elsewhere and entries without permissions. The sweep
// removes everything that is neither a regular file nor a directory, gives the door read and write
// rights (and search rights on directories), and removes hard-linked files whose other names lie
// outside the directory. A member whose name holds a byte the door cannot handle is renamed (each
// such byte becomes '_'): the door hands member names to programs on a command line split at
// blanks, where "x USER.SL2" would be two names, the second one the host's own file in the door's
// directory; a '*' or '?' would be expanded again; a '\' is a separator in the door's DOS paths;
// and a control byte (CR, BS, ESC) would move the caller's cursor in the listing. Names that differ
// only in letter case are made to differ otherwise, since every lookup of the door ignores case and
// would find one for the other. What lies deeper than a path can name is removed: the door could
// list it but never open it. It never follows a symbolic link: each directory is entered with
// O_NOFOLLOW from an open handle of its parent, and the walk climbs back through "..", so it needs
// two open handles whatever the depth.
//
// Regular files are by far the most entries, and examining each one is a system call; the walk
// only notes them, and a few threads examine them afterwards, all joined before the sweep returns.
// With everything in one thread, a 10,000-member extraction measured 5 to 11 per cent slower than
// the un-archiver run directly (under 5 with the threads): too close to the 10 per cent the door
// allows itself to hold reliably.
#include "platform/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/dirsearch.h"
#include "platform/files.h"
#include "platform/letters.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/tree_internal.h"

namespace platform {
namespace {

constexpr mode_t kFileRights = S_IRUSR | S_IWUSR;
constexpr mode_t kDirectoryRights = S_IRUSR | S_IWUSR | S_IXUSR;
// Files below this path length are examined later through the swept directory's handle; deeper
// ones, whose paths could outgrow what the system resolves, at once through their own directory.
constexpr std::size_t kLaterPathLimit = 2048;
constexpr std::size_t kFilesPerThread = 512;
constexpr unsigned kMaxThreads = 8;

[[noreturn]] void Fail(int err) { RaiseRunError(DosErrorFromErrno(err, FileOp::kDirectory)); }

// A regular file with more than one name: its names found inside, and how many it has in all.
struct SharedFile {
  nlink_t links = 0;
  std::vector<std::string> paths;  // relative to the swept directory
};
using SharedFiles = std::map<std::pair<dev_t, ino_t>, SharedFile>;

struct SharedName {
  dev_t dev = 0;
  ino_t ino = 0;
  nlink_t links = 0;
  std::string path;
};

// One directory on the way down: the subdirectories still to visit and the path to it.
struct Level {
  std::string path;  // relative to the swept directory, "" for itself
  std::vector<std::string> subdirectories;
  std::size_t next = 0;
};

constexpr int kMaxRenameTries = 1000;
constexpr std::size_t kMaxNameLength = 255;
// The longest host path the door can name (PATH_MAX less its terminating zero); a member whose full
// path would be longer could be listed but never opened, copied or removed by its name.
constexpr std::size_t kMaxNamedPath = 4095;

// A byte no member name may hold: it would split a command line (blank, tab, double quote), be a
// separator in a DOS path ('\'), a wildcard that expands again ('*', '?'), or a control byte that
// moves the caller's cursor (CR, BS, ESC...).
bool UnsafeByte(unsigned char c) {
  return c < 32 || c == 127 || c == ' ' || c == '"' || c == '\\' || c == '*' || c == '?';
}

bool NameIsSafe(const std::string& name) {
  for (const char c : name) {
    if (UnsafeByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The name with each unsafe byte as '_'; the n-th alternative puts "~n" before the extension,
// shortening the name before it when the result would be longer than a name may be.
std::string SafeName(const std::string& name, int n) {
  std::string safe = name;
  for (char& c : safe) {
    if (UnsafeByte(static_cast<unsigned char>(c))) c = '_';
  }
  if (n == 0) return safe;
  const std::string mark = "~" + std::to_string(n);
  const std::size_t dot = safe.rfind('.');
  std::size_t at = dot == std::string::npos || dot == 0 ? safe.size() : dot;
  if (safe.size() + mark.size() > kMaxNameLength) {
    const std::size_t excess = safe.size() + mark.size() - kMaxNameLength;
    const std::size_t cut = std::min(excess, at);
    safe.erase(at - cut, cut);
    at -= cut;
    if (safe.size() + mark.size() > kMaxNameLength) safe.resize(kMaxNameLength - mark.size());
    at = std::min(at, safe.size());
  }
  return safe.insert(at, mark);
}

// The names of one directory while it is being renamed: the upper-cased forms taken, and for each
// safe form of a name the next alternative to try, so that a thousand names that all become "a_b"
// cost a thousand renames, not a million tries.
struct Naming {
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, int> next;
};

// Renames the entry to a safe name whose upper-cased form no other entry of the directory has, and
// returns the name it now has; empty when no such name was found within the tries (the entry is
// then removed: a member the door cannot name is no member).
std::string RenameSafely(int dir_fd, const std::string& name, Naming& naming) {
  int& n = naming.next[UpperCase(SafeName(name, 0))];
  for (int tries = 0; tries < kMaxRenameTries; ++tries, ++n) {
    const std::string candidate = SafeName(name, n);
    if (candidate == name || naming.taken.count(UpperCase(candidate)) != 0) continue;
    if (renameat2(dir_fd, name.c_str(), dir_fd, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      naming.taken.insert(UpperCase(candidate));
      ++n;
      return candidate;
    }
    if (errno != EEXIST) Fail(errno);
  }
  if (const int err = RemoveSubtreeAt(dir_fd, name)) Fail(err);
  return {};
}

// Gives every entry a name the door can handle: safe bytes only, and no two names of the directory
// equal when letter case is ignored, since every lookup of the door ignores it. Of names that
// differ only in case, the first in the search order keeps its name. Leaves the entries with the
// names they now have (an entry that could not be named is removed, and left out).
void NameEntries(int dir_fd, std::vector<std::pair<std::string, unsigned char>>& entries) {
  Naming naming;
  naming.taken.reserve(entries.size());
  bool all_fine = true;
  for (const auto& entry : entries) {
    if (!NameIsSafe(entry.first) || !naming.taken.insert(UpperCase(entry.first)).second) all_fine = false;
  }
  if (all_fine) return;  // by far the usual case: nothing to rename, no order needed

  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return SearchNameOrder(a.first, b.first); });
  naming.taken.clear();
  std::vector<bool> keeps(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keeps[i] = NameIsSafe(entries[i].first) && naming.taken.insert(UpperCase(entries[i].first)).second;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!keeps[i]) entries[i].first = RenameSafely(dir_fd, entries[i].first, naming);
  }
  entries.erase(std::remove_if(entries.begin(), entries.end(), [](const auto& e) { return e.first.empty(); }),
                entries.end());
}

std::string Join(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "/" + name;
}

// Adds rights to an entry known (just now, without following links) to be a file or directory.
int AddRights(int dir_fd, const char* name, const struct stat& st, mode_t rights) {
  if ((st.st_mode & rights) == rights) return 0;
  if (fchmodat(dir_fd, name, (st.st_mode & 07777) | rights, 0) != 0 && errno != ENOENT) return errno;
  return 0;
}

// Examines one regular file (or what stands under its name now). Returns 0 or an errno.
int SettleFile(int dir_fd, const std::string& name, const std::string& path, std::vector<SharedName>& shared) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return 0;
    if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
    return 0;
  }
  if (st.st_nlink > 1) {
    // Decided once every name inside is known: a name outside may belong to anyone.
    shared.push_back({st.st_dev, st.st_ino, st.st_nlink, path});
    return 0;
  }
  return AddRights(dir_fd, name.c_str(), st, kFileRights);
}

// Deals with every entry of the open directory but the regular files it can leave for later, and
// returns the subdirectories to visit.
std::vector<std::string> SweepEntries(int dir_fd, const std::string& path, std::size_t root_length,
                                      std::vector<std::string>& later, std::vector<SharedName>& shared) {
  std::vector<std::pair<std::string, unsigned char>> entries;
  if (const int err = ListEntriesAt(dir_fd, entries)) Fail(err);

  // A link, FIFO, socket or device: the directory's own word for it is enough to remove it.
  std::vector<std::pair<std::string, unsigned char>> kept;
  kept.reserve(entries.size());
  for (const auto& [name, type] : entries) {
    if (type != DT_DIR && type != DT_REG && type != DT_UNKNOWN) {
      if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) Fail(errno);
    } else {
      kept.emplace_back(name, type);
    }
  }
  NameEntries(dir_fd, kept);

  std::vector<std::string> subdirectories;
  for (const auto& [name, type] : kept) {
    const std::string entry_path = Join(path, name);
    if (root_length + 1 + entry_path.size() > kMaxNamedPath) {
      // Deeper than the door can name: it could never be read, and nothing below it either.
      if (const int err = RemoveSubtreeAt(dir_fd, name)) Fail(err);
      continue;
    }
    if (type == DT_REG) {
      if (entry_path.size() < kLaterPathLimit) {
        later.push_back(entry_path);
      } else if (const int err = SettleFile(dir_fd, name, entry_path, shared)) {
        Fail(err);
      }
      continue;
    }
    struct stat st {};
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      Fail(errno);
    }
    if (S_ISDIR(st.st_mode)) {
      if (const int err = AddRights(dir_fd, name.c_str(), st, kDirectoryRights)) Fail(err);
      subdirectories.push_back(name);
    } else if (const int err = SettleFile(dir_fd, name, entry_path, shared)) {
      Fail(err);
    }
  }
  return subdirectories;
}

// Walks the tree below root_fd, noting regular files in `later`.
void Walk(int root_fd, std::size_t root_length, std::vector<std::string>& later, std::vector<SharedName>& shared) {
  int current = dup(root_fd);
  if (current < 0) Fail(errno);
  std::vector<Level> levels;
  try {
    levels.push_back(Level{"", SweepEntries(current, "", root_length, later, shared), 0});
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
        levels.push_back(Level{path, SweepEntries(current, path, root_length, later, shared), 0});
      } else {
        levels.pop_back();
        if (levels.empty()) break;
        const int parent = openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) Fail(errno);
        close(current);
        current = parent;
      }
    }
  } catch (...) {
    close(current);
    throw;
  }
  close(current);
}

// Examines the noted files, in a few threads when there are many. Every directory on their paths
// is a real one now (links were removed on the way down), so the paths lead where the walk went.
void SettleFiles(int root_fd, const std::vector<std::string>& later, std::vector<SharedName>& shared) {
  // A handful of files is examined at once, without asking how many processors there are.
  const std::size_t wanted = later.size() / kFilesPerThread;
  const unsigned threads = wanted < 2 ? 1u
                                      : static_cast<unsigned>(std::min<std::size_t>(
                                            {wanted, std::max(1u, std::thread::hardware_concurrency()), kMaxThreads}));
  std::atomic<std::size_t> next{0};
  std::vector<int> errors(std::max(1u, threads), 0);
  std::vector<std::vector<SharedName>> found(std::max(1u, threads));
  auto work = [&](unsigned slot) {
    for (;;) {
      const std::size_t at = next.fetch_add(64);
      if (at >= later.size()) return;
      const std::size_t end = std::min(later.size(), at + 64);
      for (std::size_t i = at; i < end; ++i) {
        const int err = SettleFile(root_fd, later[i], later[i], found[slot]);
        if (err != 0 && errors[slot] == 0) errors[slot] = err;
      }
    }
  };
  if (threads <= 1) {
    work(0);
  } else {
    std::vector<std::thread> pool;
    for (unsigned slot = 0; slot < threads; ++slot) pool.emplace_back(work, slot);
    for (std::thread& t : pool) t.join();
  }
  for (unsigned slot = 0; slot < errors.size(); ++slot) {
    if (errors[slot] != 0) Fail(errors[slot]);
    shared.insert(shared.end(), found[slot].begin(), found[slot].end());
  }
}

// Hard links that stay within the directory are members like any other; a file that also has a
// name outside would let the door read or change that file, so all its names here go.
void SettleSharedFiles(int root_fd, const std::vector<SharedName>& names) {
  SharedFiles shared;
  for (const SharedName& name : names) {
    SharedFile& file = shared[{name.dev, name.ino}];
    file.links = name.links;
    file.paths.push_back(name.path);
  }
  for (const auto& [id, file] : shared) {
    const bool all_inside = file.paths.size() >= file.links;
    for (const std::string& path : file.paths) {
      if (all_inside) {
        struct stat st {};
        if (fstatat(root_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        if (const int err = AddRights(root_fd, path.c_str(), st, kFileRights)) Fail(err);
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
  if (lstat(root.c_str(), &st) != 0) {
    if (errno == ENOENT) return;  // taken away by the un-archiver itself: nothing left to read
    Fail(errno);
  }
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
  try {
    std::vector<std::string> later;
    std::vector<SharedName> shared;
    // The length of the directory's full path, which every member's path begins with.
    const std::size_t root_length = root[0] == '/' ? root.size() : CurrentDirectory().size() + 1 + root.size();
    Walk(root_fd, root_length, later, shared);
    SettleFiles(root_fd, later, shared);
    SettleSharedFiles(root_fd, shared);
  } catch (...) {
    close(root_fd);
    throw;
  }
  close(root_fd);
}

}  // namespace platform
