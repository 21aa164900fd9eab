// DOS path conversion on arbitrary paths (a host record's data path, an area's paths, a member's
// name made a path), over a small tree of mixed-case names on two mapped drives, one inside the
// other.
//
// Input: one byte choosing the current directory (and whether the inner drive is mapped), then the
// DOS path. A path starting with '/' or '\' (a host path) is taken below the scratch tree, so that
// no lookup leaves it.
// Checked: a converted path holds no '\'; a path on a mapped drive, or relative to a current
// directory on one, never leads above that drive's root (lexically, after '.' and '..'); a failure
// carries its DOS error and a success none; the expanded form is a drive form in upper case under
// a mapped drive, or an absolute host path, with no '.' or '..' left in it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/paths.h"
#include "platform/paths_internal.h"
#include "platform/settings.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what, const std::string& dos, const std::string& result) {
  std::fprintf(stderr, "paths: %s: '%s' gave '%s'\n", what, dos.c_str(), result.c_str());
  std::abort();
}

// The tree: C is <scratch>/C, D is C's BBS directory.
const std::string& DriveC() {
  static const std::string root = [] {
    const fs::path c = fuzzing::ScratchDir() / "C";
    for (const char* dir : {"BBS/Files", "BBS/AREAS", "Sub/Deeper", "lower", "Sub/deeper2"})
      fs::create_directories(c / dir);
    for (const char* file : {"BBS/Files/Readme.TXT", "BBS/CONFIG.SL2", "MiXeD.Dat", "lower/a.b"})
      std::ofstream(c / file) << "x";
    return c.string();
  }();
  return root;
}

// '.' and '..' applied to an absolute path, lexically.
std::vector<std::string> Normalise(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return parts;
}

bool Below(const std::string& path, const std::string& root) {
  const std::vector<std::string> p = Normalise(path), r = Normalise(root);
  if (p.size() < r.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (p[i] != r[i]) return false;
  return true;
}

bool HoldsDotComponent(const std::string& path, char separator) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(separator, start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string c = DriveC();
  const std::string d = c + "/BBS";
  static const char* const kCurrent[] = {"", "/BBS", "/BBS/Files", "/Sub/Deeper", "/lower"};
  const std::string cwd = c + kCurrent[data[0] % 5];
  const bool inner_drive = (data[0] & 0x08) != 0;
  platform::Settings& settings = platform::CurrentSettings();
  settings.drives.clear();
  settings.drives['C'] = c;
  if (inner_drive) settings.drives['D'] = d;
  fs::current_path(cwd);

  std::string dos(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!dos.empty() && (dos[0] == '/' || dos[0] == '\\')) dos = c + dos;

  // The root no path may leave: the drive named, or the deepest drive holding the current directory.
  std::string root;
  const bool drive_path = platform::HasDrivePrefix(dos);
  if (drive_path) {
    const char letter = static_cast<char>(dos[0] & ~0x20);
    if (letter == 'C') root = c;
    if (letter == 'D' && inner_drive) root = d;
  } else if (dos.compare(0, c.size(), c) != 0) {
    root = inner_drive && Below(cwd, d) ? d : c;
  }

  for (const bool strict : {true, false}) {
    std::string host;
    int error = -1;
    const bool ok = platform::ConvertDosPath(dos, strict, host, error);
    if (ok != (error == 0)) Fail("the DOS error does not match the answer", dos, host);
    if (!ok) {
      if (error != 3) Fail("a failure other than path not found", dos, std::to_string(error));
      if (!drive_path && strict == false) Fail("a path off any drive failed", dos, host);
      continue;
    }
    if (host.find('\\') != std::string::npos) Fail("a '\\' is left", dos, host);
    if (!root.empty()) {
      const std::string absolute = host[0] == '/' ? host : cwd + "/" + host;
      if (!Below(absolute, root)) Fail("the path leads above its drive's root", dos, host);
    }
  }

  const std::string expanded = platform::ExpandPath(dos);
  if (platform::HasDrivePrefix(expanded) && expanded.size() >= 3 && expanded[2] == '\\') {
    for (char ch : expanded)
      if (ch >= 'a' && ch <= 'z') Fail("a drive form not in upper case", dos, expanded);
    if (settings.drives.count(expanded[0]) != 0 && HoldsDotComponent(expanded.substr(3), '\\'))
      Fail("a '.' or '..' is left in the drive form", dos, expanded);
  } else if (!drive_path) {
    if (expanded.empty() || expanded[0] != '/') Fail("neither a drive form nor absolute", dos, expanded);
    if (HoldsDotComponent(expanded, '/')) Fail("a '.' or '..' is left", dos, expanded);
  }
  return 0;
}
