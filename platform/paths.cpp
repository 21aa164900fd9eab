// DOS paths on a POSIX machine.
//
// A DOS path is turned into a host path component by component. '.' is dropped and '..' removes
// the component before it, lexically; on a drive (and at the host's root) '..' stops at the root,
// as DOS stops at a drive's root directory, so no DOS path leads above a mapped directory. A
// relative path stays relative (the door's current directory is the process's), so converted
// arguments read as the door wrote them. Each component that exists is taken as it is on disk;
// one that is absent under its exact name is looked up ignoring letter case, and the first match
// in name order is taken. A missing last component is kept as given (a new file is created with
// the name as the door wrote it); a missing directory before it is "path not found".
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/caller_address.h"
#include "platform/dos_errors.h"
#include "platform/letters.h"
#include "platform/paths_internal.h"
#include "platform/runtime.h"
#include "platform/settings.h"

namespace platform {
namespace {

// A mapped drive's directory with its links resolved, or empty when it cannot be (yet). A drive's
// directory is the sysop's, set before the door starts, and what it resolves to is asked for by
// every path the door expands (three times for each extraction): once resolved, it is kept.
std::string ResolvedDriveRoot(const std::string& directory) {
  static std::vector<std::pair<std::string, std::string>> known;
  for (const auto& [root, resolved] : known) {
    if (root == directory) return resolved;
  }
  char buffer[PATH_MAX];
  if (realpath(directory.c_str(), buffer) == nullptr) return {};
  if (known.size() >= 26) known.clear();  // one a drive letter; more only when the drives change
  known.emplace_back(directory, buffer);
  return buffer;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseChar(a[i]) != UpperCaseChar(b[i])) return false;
  }
  return true;
}

std::vector<std::string> SplitComponents(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// True when `path` is `root` or lies below it; `rest` gets the part below (without a leading '/').
bool UnderRoot(const std::string& path, const std::string& root, std::string& rest) {
  if (root == "/") {
    if (path.empty() || path[0] != '/') return false;
    rest = path.substr(1);
    return true;
  }
  if (path.compare(0, root.size(), root) != 0) return false;
  if (path.size() == root.size()) {
    rest.clear();
    return true;
  }
  if (path[root.size()] != '/') return false;
  rest = path.substr(root.size() + 1);
  return true;
}

// The components of the current directory below a drive's root, when it lies there.
bool CurrentDirectoryUnder(const std::string& root, std::vector<std::string>& parts) {
  const std::string cwd = CurrentDirectory();
  std::string rest;
  if (UnderRoot(cwd, root, rest)) {
    parts = SplitComponents(rest);
    return true;
  }
  const std::string resolved = ResolvedDriveRoot(root);
  if (!resolved.empty() && UnderRoot(cwd, resolved, rest)) {
    parts = SplitComponents(rest);
    return true;
  }
  return false;
}

// The mapped drive holding the current directory (the deepest mapping when they nest) and the
// current directory's components below its root.
bool CurrentDirectoryOnDrive(std::string& root, std::vector<std::string>& parts) {
  bool found = false;
  std::size_t best_depth = 0;
  for (const auto& [drive, directory] : CurrentSettings().drives) {
    std::vector<std::string> below;
    if (CurrentDirectoryUnder(directory, below) && (!found || below.size() < best_depth)) {
      found = true;
      best_depth = below.size();
      root = directory;
      parts = below;
    }
  }
  return found;
}

constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

// Applies '.' and '..' lexically. A relative path may climb above the current directory by at
// most `max_up` levels (the depth of the current directory below its drive's root); at a root,
// '..' stays at the root.
void ApplyComponents(const std::vector<std::string>& input, bool rooted, std::vector<std::string>& out,
                     std::size_t max_up = kUnlimited) {
  std::size_t ups = 0;
  for (const std::string& part : input) {
    if (part == ".") continue;
    if (part == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted && ups < max_up) {
        out.push_back("..");
        ++ups;
      }
      continue;
    }
    out.push_back(part);
  }
}

}  // namespace

std::string JoinHostPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool HasDrivePrefix(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool FindNameIgnoringCase(const std::string& directory, const std::string& name, std::string& found) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return false;
  bool any = false;
  while (dirent* entry = readdir(dir)) {
    const std::string candidate = entry->d_name;
    if (!SameIgnoringCase(candidate, name)) continue;
    if (!any || candidate < found) found = candidate;  // the first in name order
    any = true;
  }
  closedir(dir);
  return any;
}

namespace {

// The drive map and '.' and '..' applied, nothing looked up: the directory the path starts from
// ("" for the current one) and the components below it. False with dos_error for an unmapped
// drive.
bool SplitDosPath(const std::string& dos_path, std::string& base, std::vector<std::string>& parts,
                  int& dos_error) {
  std::string path = dos_path;
  std::replace(path.begin(), path.end(), '\\', '/');

  base.clear();
  parts.clear();
  bool rooted = false;
  std::string rest;
  if (!path.empty() && path[0] == '/') {
    base = "/";
    rooted = true;
    rest = path;
  } else if (HasDrivePrefix(path)) {
    const auto& drives = CurrentSettings().drives;
    const auto it = drives.find(UpperCaseChar(path[0]));
    if (it == drives.end()) {
      dos_error = kDosPathNotFound;
      return false;
    }
    base = it->second;
    rooted = true;
    rest = path.substr(2);
    // A drive-relative name starts in the current directory when it lies on that drive.
    if (rest.empty() || rest[0] != '/') {
      if (!CurrentDirectoryUnder(base, parts)) parts.clear();
    }
  } else {
    rest = path;
  }
  const std::vector<std::string> written = SplitComponents(rest);
  std::size_t max_up = kUnlimited;
  // Only a '..' can climb above the current directory; the drive it lies on matters only then.
  if (!rooted && std::find(written.begin(), written.end(), "..") != written.end()) {
    std::string drive_root;
    std::vector<std::string> below;
    if (CurrentDirectoryOnDrive(drive_root, below)) max_up = below.size();
  }
  ApplyComponents(written, rooted, parts, max_up);
  return true;
}

std::string JoinAll(const std::string& base, const std::vector<std::string>& parts) {
  std::string joined = base;
  for (const std::string& part : parts) joined = JoinHostPath(joined, part);
  return joined.empty() ? "." : joined;
}

}  // namespace

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// ExactHostPath for the paths the door builds most, with no copies of the components: from the
// root or a drive's root, or relative, without '..' (a drive-relative name and a '..' take the
// general way, which needs the current directory). False when the path needs that way (an
// unmapped drive included, which it reports).
bool PlainExactHostPath(const std::string& dos_path, std::string& host_path) {
  const std::size_t size = dos_path.size();
  std::size_t at = 0;
  host_path.clear();
  if (size > 0 && IsSeparator(dos_path[0])) {
    host_path = "/";
  } else if (HasDrivePrefix(dos_path)) {
    if (size < 3 || !IsSeparator(dos_path[2])) return false;
    const auto& drives = CurrentSettings().drives;
    const auto it = drives.find(UpperCaseChar(dos_path[0]));
    if (it == drives.end()) return false;
    host_path.reserve(it->second.size() + size);
    host_path = it->second;
    at = 2;
  }
  while (at < size) {
    while (at < size && IsSeparator(dos_path[at])) ++at;
    std::size_t end = at;
    while (end < size && !IsSeparator(dos_path[end])) ++end;
    const std::size_t length = end - at;
    if (length == 0) break;
    if (length == 1 && dos_path[at] == '.') {
      at = end;
      continue;
    }
    if (length == 2 && dos_path[at] == '.' && dos_path[at + 1] == '.') return false;
    if (!host_path.empty() && host_path.back() != '/') host_path += '/';
    host_path.append(dos_path, at, length);
    at = end;
  }
  if (host_path.empty()) host_path = ".";
  return true;
}

}  // namespace

bool ExactHostPath(const std::string& dos_path, std::string& host_path, int& dos_error) {
  if (PlainExactHostPath(dos_path, host_path)) {
    dos_error = 0;
    return true;
  }
  std::string base;
  std::vector<std::string> parts;
  if (!SplitDosPath(dos_path, base, parts, dos_error)) return false;
  host_path = JoinAll(base, parts);
  dos_error = 0;
  return true;
}

bool ConvertDosPath(const std::string& dos_path, bool strict, std::string& host_path, int& dos_error) {
  std::string base;
  std::vector<std::string> parts;
  if (!SplitDosPath(dos_path, base, parts, dos_error)) return false;

  // When the path exists exactly as written, every component would be taken as it is: one look
  // at the whole path answers for all of them (lstat, as for each component, so a last component
  // that is a link counts as existing).
  if (!parts.empty()) {
    const std::string exact = JoinAll(base, parts);
    struct stat info {};
    if (lstat(exact.c_str(), &info) == 0) {
      host_path = exact;
      dos_error = 0;
      return true;
    }
  }

  // Match each component on disk.
  std::string prefix = base;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part != "..") {
      const std::string candidate = JoinHostPath(prefix, part);
      struct stat info {};
      if (lstat(candidate.c_str(), &info) != 0) {
        const int err = errno;
        std::string found;
        if (err == ENOENT && FindNameIgnoringCase(prefix, part, found)) {
          part = found;
        } else if (strict && (err == ENOTDIR || (!last && err == ENOENT))) {
          dos_error = kDosPathNotFound;
          return false;
        }
      }
    }
    prefix = JoinHostPath(prefix, part);
  }
  if (prefix.empty()) prefix = ".";
  host_path = prefix;
  dos_error = 0;
  return true;
}

bool ToHostPath(const std::string& dos_path, std::string& host_path, int& dos_error) {
  return ConvertDosPath(dos_path, true, host_path, dos_error);
}

std::string HostPathOrRaiseAt(const std::string& dos_path, std::uintptr_t caller) {
  std::string host_path;
  int dos_error = 0;
  if (!ToHostPath(dos_path, host_path, dos_error)) RaiseRunErrorAt(dos_error, caller);
  return host_path;
}

__attribute__((noinline)) std::string HostPathOrRaise(const std::string& dos_path) {
  return HostPathOrRaiseAt(dos_path, ORVANE_CALLER_ADDRESS());
}

std::string ExpandPath(const std::string& dos_path) {
  std::string path = dos_path;
  std::replace(path.begin(), path.end(), '\\', '/');
  std::vector<std::string> parts;
  std::string root = "/";
  std::string rest;
  if (!path.empty() && path[0] == '/') {
    rest = path;
  } else if (HasDrivePrefix(path)) {
    const auto& drives = CurrentSettings().drives;
    const auto it = drives.find(UpperCaseChar(path[0]));
    if (it == drives.end()) {
      // Nothing to expand against: the DOS form as written, in upper case.
      std::string result = dos_path;
      for (char& c : result) c = c == '/' ? '\\' : UpperCaseChar(c);
      return result;
    }
    root = it->second;
    rest = path.substr(2);
    if (rest.empty() || rest[0] != '/') CurrentDirectoryUnder(root, parts);
  } else {
    if (!CurrentDirectoryOnDrive(root, parts)) parts = SplitComponents(CurrentDirectory());
    rest = path;
  }
  ApplyComponents(SplitComponents(rest), true, parts);
  std::string absolute = root;
  for (const std::string& part : parts) absolute = JoinHostPath(absolute, part);

  // The DOS form when the result lies on a mapped drive (the deepest mapping wins).
  char best_drive = 0;
  std::size_t best_length = 0;
  std::string best_rest;
  for (const auto& [drive, directory] : CurrentSettings().drives) {
    std::string below;
    std::vector<std::string> roots = {directory};
    const std::string resolved = ResolvedDriveRoot(directory);
    if (!resolved.empty() && directory != resolved) roots.push_back(resolved);
    for (const std::string& candidate : roots) {
      if (UnderRoot(absolute, candidate, below) && (best_drive == 0 || candidate.size() > best_length)) {
        best_drive = drive;
        best_length = candidate.size();
        best_rest = below;
      }
    }
  }
  if (best_drive == 0) return absolute;
  std::string result = std::string(1, best_drive) + ":\\";
  for (char c : best_rest) result += c == '/' ? '\\' : UpperCaseChar(c);
  return result;
}

std::string DefaultCommandPath() {
  const std::size_t size = confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string result(size, '\0');
  confstr(_CS_PATH, result.data(), result.size());
  result.resize(size - 1);
  return result;
}

std::string GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  std::string result = value != nullptr ? value : "";
  // A door started with no PATH (as a telnet daemon starts its program) or an empty one still
  // finds the system's programs: it searches the system's default command path.
  if (name == "PATH" && result.empty()) result = DefaultCommandPath();
  // PATH as DOS gave it: ';' between the entries.
  if (name == "PATH") std::replace(result.begin(), result.end(), ':', ';');
  return result;
}

std::string CurrentDirectory() {
  std::vector<char> buffer(256);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace platform
