// Directory search by pattern and attribute mask.
//
// FindFirst gathers every matching entry at once and sorts them; FindNext hands them out. When
// nothing matches, the answer is 18 (no more files), as DOS's FindFirst gives for a pattern that
// matches nothing in an existing directory; a directory of the pattern that is missing is 3.
#include "platform/dirsearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/dirsearch_internal.h"
#include "platform/dos_errors.h"
#include "platform/letters.h"
#include "platform/paths.h"
#include "platform/paths_internal.h"
#include "platform/settings.h"

namespace platform {
namespace {



bool GlobMatch(const char* pattern, const char* name) {
  // Iterative '*' matching with one backtrack point: linear enough for file names.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern != '\0' && UpperCaseChar(*pattern) == UpperCaseChar(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

int Order(const SearchRec& rec) {
  if (rec.name == ".") return 0;
  if (rec.name == "..") return 1;
  return 2;
}

bool IsRootDirectory(const std::string& host_dir) {
  if (host_dir == "/") return true;
  for (const auto& [drive, directory] : CurrentSettings().drives) {
    if (host_dir == directory) return true;
  }
  return false;
}

}  // namespace

bool SearchNameOrder(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char ua = UpperCaseChar(a[i]), ub = UpperCaseChar(b[i]);
    if (ua != ub) return static_cast<unsigned char>(ua) < static_cast<unsigned char>(ub);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  if (GlobMatch(pattern.c_str(), name.c_str())) return true;
  // DOS lets "NAME.*" match a name without an extension ("*.*" therefore every name).
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos) {
    return GlobMatch(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  }
  return false;
}

std::uint32_t PackDosTime(std::int64_t unix_seconds) {
  static const bool tz_ready = [] {
    tzset();
    return true;
  }();
  (void)tz_ready;
  const time_t seconds = static_cast<time_t>(unix_seconds);
  tm local{};
  int year, month, day, hour, minute, second;
  if (localtime_r(&seconds, &local) == nullptr || local.tm_year + 1900 < 1980) {
    year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  } else if (local.tm_year + 1900 > 2107) {
    year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
  } else {
    year = local.tm_year + 1900, month = local.tm_mon + 1, day = local.tm_mday;
    hour = local.tm_hour, minute = local.tm_min, second = std::min(local.tm_sec, 59);
  }
  const std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const std::uint32_t time_part = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time_part;
}

DateTime UnpackDosTime(std::uint32_t packed) {
  DateTime result;
  const std::uint32_t date = packed >> 16;
  const std::uint32_t time_part = packed & 0xFFFFu;
  result.year = 1980 + static_cast<int>(date >> 9);
  result.month = static_cast<int>((date >> 5) & 0x0F);
  result.day = static_cast<int>(date & 0x1F);
  result.hour = static_cast<int>(time_part >> 11);
  result.minute = static_cast<int>((time_part >> 5) & 0x3F);
  result.second = static_cast<int>(time_part & 0x1F) * 2;
  return result;
}

namespace {

// The search record of a name from what the system says of it (links followed).
void Describe(const std::string& name, const struct stat& info, SearchRec& rec) {
  rec.name = name;
  rec.attr = 0;
  const bool directory = S_ISDIR(info.st_mode);
  if (directory) rec.attr |= kAttrDirectory;
  if (name[0] == '.' && name != "." && name != "..") rec.attr |= kAttrHidden;
  if ((info.st_mode & S_IWUSR) == 0) rec.attr |= kAttrReadOnly;
  if (S_ISREG(info.st_mode)) rec.attr |= kAttrArchive;
  rec.time = PackDosTime(static_cast<std::int64_t>(info.st_mtime));
  rec.full_size = directory || info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
  rec.size = directory ? 0
                       : static_cast<std::uint32_t>(
                             std::min<std::int64_t>(info.st_size, static_cast<std::int64_t>(0xFFFFFFFFu)));
}

}  // namespace

bool ExamineEntry(const std::string& host_dir, const std::string& name, SearchRec& rec) {
  struct stat info {};
  if (stat(JoinHostPath(host_dir, name).c_str(), &info) != 0) return false;  // vanished, or a dangling link
  Describe(name, info, rec);
  return true;
}

bool AttributesAllowed(std::uint8_t attr, std::uint16_t mask) {
  const std::uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
  return (special & ~mask) == 0;
}

int SearchHostDirectory(const std::string& host_dir, const std::string& name_pattern, std::uint16_t attr_mask,
                        bool with_dot_entries, std::vector<SearchRec>& found, bool* name_matched) {
  found.clear();
  if (name_matched != nullptr) *name_matched = false;
  DIR* dir = opendir(host_dir.empty() ? "." : host_dir.c_str());
  if (dir == nullptr) {
    return (errno == ENOENT || errno == ENOTDIR) ? kDosPathNotFound : kDosAccessDenied;
  }
  // A drive's root directory has no "." and ".." entries on DOS.
  const bool dot_entries = with_dot_entries && !IsRootDirectory(host_dir);
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if ((name == "." || name == "..") && !dot_entries) continue;
    // A name holding '\' cannot be written as a DOS path: a DOS path naming it would name
    // something else (a '\' is a separator there), so the door never sees it.
    if (name.find('\\') != std::string::npos) continue;
    if (!WildcardMatch(name_pattern, name)) continue;
    if (name_matched != nullptr) *name_matched = true;
    // Looked at from the open directory: the system does not walk its path again for each name.
    struct stat info {};
    if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0) continue;  // vanished, or a dangling link
    SearchRec rec;
    Describe(name, info, rec);
    if (!AttributesAllowed(rec.attr, attr_mask)) continue;
    found.push_back(std::move(rec));
  }
  closedir(dir);
  std::sort(found.begin(), found.end(), [](const SearchRec& a, const SearchRec& b) {
    if (Order(a) != Order(b)) return Order(a) < Order(b);
    return SearchNameOrder(a.name, b.name);
  });
  return found.empty() ? kDosNoMoreFiles : 0;
}

namespace {

// Splits a search into its directory, converted to the host's, and its last part, the pattern.
// Returns the DOS error of the conversion, or 0. With `exact` the directory is taken exactly as
// written, without a look at the disk: what the conversion gives whenever that directory exists.
int SplitSearch(const std::string& dos_pattern, std::string& host_dir, std::string& pattern, bool exact = false) {
  // The directory part goes through the path conversion; the last part is the pattern.
  std::size_t cut = dos_pattern.find_last_of("\\/");
  std::string directory;
  pattern.clear();
  host_dir.clear();
  if (cut != std::string::npos) {
    directory = dos_pattern.substr(0, cut + 1);
    pattern = dos_pattern.substr(cut + 1);
  } else if (HasDrivePrefix(dos_pattern)) {
    directory = dos_pattern.substr(0, 2);
    pattern = dos_pattern.substr(2);
  } else {
    pattern = dos_pattern;
  }
  int error = 0;
  if (!directory.empty()) {
    // "X:\" and "\" name a root; "DIR\" names DIR.
    std::string dir_path = directory;
    const bool is_root = dir_path == "\\" || dir_path == "/" ||
                         (dir_path.size() == 3 && HasDrivePrefix(dir_path));
    if (!is_root && dir_path.size() > 1 && (dir_path.back() == '\\' || dir_path.back() == '/')) {
      dir_path.pop_back();
    }
    if (!(exact ? ExactHostPath(dir_path, host_dir, error) : ToHostPath(dir_path, host_dir, error))) return error;
  }
  return 0;
}

}  // namespace

int FindFirst(const std::string& dos_pattern, std::uint16_t attr_mask, DirSearch& search, SearchRec& rec) {
  search.entries.clear();
  search.next = 0;
  std::string host_dir, pattern;
  int error = SplitSearch(dos_pattern, host_dir, pattern);
  if (error != 0) return error;
  if (pattern.empty()) return kDosNoMoreFiles;
  // Only a search for the volume label alone: there is none.
  if (attr_mask == kAttrVolumeId) return kDosNoMoreFiles;
  error = SearchHostDirectory(host_dir, pattern, attr_mask, true, search.entries);
  if (error != 0) return error;
  return FindNext(search, rec);
}

namespace {

// A directory read whole in vain for a name: none of its names matched it, ignoring case. The
// program look-up reads every PATH directory before the one that holds the program, for every
// program it looks up, and the kernel spends about a microsecond on each name of a large
// directory. What a directory holds stays known while its change times stay as they were (a name
// made, removed or renamed changes them); one changed in the last few seconds is not taken as
// known, since a file system's coarse clock can give a change in the same tick the same time.
struct KnownNoMatch {
  std::string host_dir;
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{}, changed{};
};
constexpr std::size_t kMostKnownNoMatches = 64;
constexpr time_t kSettledSeconds = 2;

std::vector<KnownNoMatch>& KnownNoMatches() {
  static std::vector<KnownNoMatch> known;
  return known;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseChar(a[i]) != UpperCaseChar(b[i])) return false;
  }
  return true;
}

bool IsKnownNoMatch(const std::string& host_dir, const std::string& name, const struct stat& dir) {
  for (const KnownNoMatch& known : KnownNoMatches()) {
    if (known.device == dir.st_dev && known.inode == dir.st_ino && SameTime(known.modified, dir.st_mtim) &&
        SameTime(known.changed, dir.st_ctim) && known.host_dir == host_dir &&
        SameNameIgnoringCase(known.name, name)) {
      return true;
    }
  }
  return false;
}

void RememberNoMatch(const std::string& host_dir, const std::string& name, const struct stat& dir) {
  const time_t now = time(nullptr);
  if (dir.st_mtim.tv_sec > now - kSettledSeconds || dir.st_ctim.tv_sec > now - kSettledSeconds) return;
  std::vector<KnownNoMatch>& known = KnownNoMatches();
  if (known.size() >= kMostKnownNoMatches) known.clear();
  known.push_back(KnownNoMatch{host_dir, name, dir.st_dev, dir.st_ino, dir.st_mtim, dir.st_ctim});
}

}  // namespace

bool AnyFileNamed(const std::string& dos_path) {
  std::string host_dir, name;
  if (SplitSearch(dos_path, host_dir, name, true) != 0 || name.empty()) return false;
  // A name as written (no wildcard) is one of the names the search would match: when it is there
  // and not a directory, the answer needs no look at the rest of the directory (a whole PATH
  // directory holds a thousand names or more).
  const bool plain = name.find_first_of("*?") == std::string::npos && name != "." && name != "..";
  // The directory as written, when it is one, is the converted directory, and the one look at it
  // serves for both; otherwise it is converted, ignoring letter case where it must.
  struct stat dir {};
  auto examine = [&] { return plain && stat(host_dir.empty() ? "." : host_dir.c_str(), &dir) == 0; };
  bool dir_examined = examine() && S_ISDIR(dir.st_mode);
  if (!dir_examined) {
    if (SplitSearch(dos_path, host_dir, name) != 0 || name.empty()) return false;
    dir_examined = examine();
  }
  if (dir_examined && IsKnownNoMatch(host_dir, name, dir)) return false;
  if (plain) {
    SearchRec rec;
    if (ExamineEntry(host_dir, name, rec) && (rec.attr & kAttrDirectory) == 0) return true;
  }
  std::vector<SearchRec> found;
  bool name_matched = false;
  const int error = SearchHostDirectory(host_dir, name, kAttrAnyFile, true, found, &name_matched);
  for (const SearchRec& rec : found) {
    if ((rec.attr & (kAttrDirectory | kAttrVolumeId)) == 0) return true;
  }
  if (dir_examined && (error == 0 || error == kDosNoMoreFiles) && !name_matched) RememberNoMatch(host_dir, name, dir);
  return false;
}

int FindNext(DirSearch& search, SearchRec& rec) {
  if (search.next >= search.entries.size()) return kDosNoMoreFiles;
  rec = search.entries[search.next++];
  return 0;
}

}  // namespace platform
