// DOS wildcard matching and the directory search it serves (a caller's file request, a member
// pattern, the un-archiver's "*"), against a plain reference matcher.
//
// Input: the pattern, a 0 byte, the name (bytes after a second 0 are ignored: neither can hold
// one). Checked: WildcardMatch answers as the reference does ('?' one character, '*' any run,
// letters compared ignoring case, and "NAME.*" also matching a name without an extension); and a
// directory search with the pattern, over a scratch directory of awkward names, returns only
// names that match it, each once, "." and ".." first and then in upper-cased name order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/dirsearch.h"

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whole-name match by dynamic programming: can pattern[i..] match name[j..]?
bool ReferenceGlob(const std::string& pattern, const std::string& name) {
  std::vector<std::vector<char>> can(pattern.size() + 1, std::vector<char>(name.size() + 1, 0));
  can[pattern.size()][name.size()] = 1;
  for (std::size_t i = pattern.size(); i-- > 0;) {
    for (std::size_t j = name.size() + 1; j-- > 0;) {
      if (pattern[i] == '*') {
        can[i][j] = can[i + 1][j] || (j < name.size() && can[i][j + 1]);
      } else if (j < name.size() && (pattern[i] == '?' || Upper(pattern[i]) == Upper(name[j]))) {
        can[i][j] = can[i + 1][j + 1];
      }
    }
  }
  return can[0][0] != 0;
}

bool ReferenceMatch(const std::string& pattern, const std::string& name) {
  if (ReferenceGlob(pattern, name)) return true;
  return pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
         name.find('.') == std::string::npos && ReferenceGlob(pattern.substr(0, pattern.size() - 2), name);
}

[[noreturn]] void Fail(const char* what, const std::string& pattern, const std::string& name) {
  std::fprintf(stderr, "wildcard: %s: pattern '%s', name '%s'\n", what, pattern.c_str(), name.c_str());
  std::abort();
}

const std::string& SearchDir() {
  static const std::string dir = [] {
    const std::filesystem::path made = fuzzing::ScratchDir() / "names";
    std::filesystem::create_directories(made / "SubDir");
    for (const char* name : {"README.TXT", "readme.txt", "a", "A.", "abc", "a?c", "a*c", ".hidden",
                             "no-extension", "two.dots.here", "UPPER.ZIP", "lower.zip", "  blank ",
                             "-rf", "x\\y", "\x80\xff.bin"})
      std::ofstream(made / name) << "x";
    return made.string();
  }();
  return dir;
}

std::string UpperName(std::string s) {
  for (char& c : s) c = Upper(c);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  if (cut == std::string::npos) return 0;
  const std::string pattern = input.substr(0, cut);
  std::string name = input.substr(cut + 1);
  name = name.substr(0, name.find('\0'));
  if (pattern.size() > 64 || name.size() > 64) return 0;  // the reference is quadratic

  if (platform::WildcardMatch(pattern, name) != ReferenceMatch(pattern, name))
    Fail(ReferenceMatch(pattern, name) ? "no match where the reference matches"
                                       : "a match where the reference has none",
         pattern, name);

  // The directory search: the pattern is a name, so no separator may reach it.
  if (pattern.find_first_of("/\\:") != std::string::npos) return 0;
  platform::DirSearch search;
  platform::SearchRec rec;
  std::vector<std::string> found;
  int error = platform::FindFirst(SearchDir() + "/" + pattern, platform::kAttrAnyFile, search, rec);
  while (error == 0) {
    found.push_back(rec.name);
    error = platform::FindNext(search, rec);
  }
  if (error != platform::kDosNoMoreFiles) Fail("the search ended with an error", pattern, std::to_string(error));
  std::set<std::string> seen;
  std::size_t dots = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const std::string& got = found[i];
    if (!seen.insert(got).second) Fail("a name came twice", pattern, got);
    if (!platform::WildcardMatch(pattern, got)) Fail("a name that does not match", pattern, got);
    if (got == "." || got == "..") {
      if (i != dots++) Fail("a dot entry after other names", pattern, got);
      continue;
    }
    if (i > dots) {
      const std::string& before = found[i - 1];
      if (UpperName(before) > UpperName(got) || (UpperName(before) == UpperName(got) && before > got))
        Fail("names out of order", pattern, before + "' before '" + got);
    }
  }
  return 0;
}
