// The shared helpers of the door.
#include "common/helpers.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/dirsearch.h"
#include "platform/dos_errors.h"
#include "platform/paths.h"

// Padding happens before the zero: -5 in width 3 becomes " -5", then "0-5". The sign takes up room
// like a digit.
std::string ZeroPadNumber(std::int32_t value, int width) {
  std::string text = std::to_string(value);
  const int room = std::min(width, 255);
  // The size is compared as a signed int, so a zero or negative width adds nothing and the
  // subtraction cannot wrap.
  if (static_cast<int>(text.size()) < room) text.insert(0, static_cast<std::size_t>(room) - text.size(), ' ');
  if (!text.empty() && text[0] == ' ') text[0] = '0';
  return text;
}

bool FileExists(const std::string& name, std::uint16_t attributes) {
  platform::DirSearch search;
  platform::SearchRec rec;
  const int error = platform::FindFirst(name, attributes, search, rec);
  // An error code other than these three still counts as existing, so true does not prove that the
  // search succeeded.
  return !(error == platform::kDosFileNotFound || error == platform::kDosPathNotFound ||
           error == platform::kDosNoMoreFiles);
}

bool IsDirectory(const std::string& name) {
  platform::DirSearch search;
  platform::SearchRec rec;
  // The attributes are read only after the search returned 0, since a failed search may leave no
  // entry in rec.
  return platform::FindFirst(name, platform::kAttrAnyFile, search, rec) == 0 &&
         (rec.attr & platform::kAttrDirectory) != 0;
}

std::string TrimLeadingBlanks(std::string text) {
  const std::size_t first = text.find_first_not_of(' ');
  // An empty or all-blank text gives npos, and substr(npos) would throw.
  if (first == std::string::npos) return {};
  return text.substr(first);
}

std::string TrimTrailingBlanks(std::string text) {
  const std::size_t last = text.find_last_not_of(' ');
  if (last == std::string::npos) return {};
  text.erase(last + 1);
  return text;
}

std::string RepeatChar(int from, int to, char c) {
  if (to <= from) return {};
  const long count = std::min<long>(static_cast<long>(to) - from, 255);
  return std::string(static_cast<std::size_t>(count), c);
}

std::string Blanks(int from, int to) { return RepeatChar(from, to, ' '); }

namespace {

// Any entry under the name that is neither a directory nor a volume label.
bool IsProgramFile(const std::string& candidate) { return platform::AnyFileNamed(candidate); }

}  // namespace

std::string FindOnPath(const std::string& name) {
  // A program in the current directory hides one of the same name on PATH and is returned without
  // a directory.
  if (IsProgramFile(name)) return name;
  const std::string path = platform::GetEnvironment("PATH");
  std::vector<std::string> searched;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string directory = path.substr(start, end - start);
    // Steps past the ';'. For the last entry start becomes path.size() + 1, which ends the loop.
    start = end + 1;
    // Must come before back(), which is undefined on an empty string.
    if (directory.empty()) continue;
    // The separator is added before the comparison below, so an entry written with and without its
    // final '\' is searched once.
    if (directory.back() != '\\' && directory.back() != ':') directory += '\\';
    // A directory named twice holds nothing new the second time.
    if (std::find(searched.begin(), searched.end(), directory) != searched.end()) continue;
    searched.push_back(directory);
    const std::string candidate = directory + name;
    if (IsProgramFile(candidate)) return candidate;
  }
  return {};
}

std::uint16_t MinutesNow() {
  const platform::TimeOfDay now = platform::GetTime();
  return static_cast<std::uint16_t>(now.hour * 60 + now.minute);
}

ClockTime TimeNow() {
  // The clock is read once, so the three fields belong to the same moment.
  const platform::TimeOfDay now = platform::GetTime();
  return ClockTime{now.hour, now.minute, now.second};
}

// The parts are not range-checked: hour -1 gives -3600.
std::int32_t SecondsOf(int hour, int minute, int second) {
  return static_cast<std::int32_t>(hour * 3600 + minute * 60 + second);
}
