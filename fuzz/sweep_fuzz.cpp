// The sweep of the extraction directory on arbitrary member names (what an archive names its
// members is the attacker's to choose).
//
// Input: member paths separated by zero bytes, '/' between directories, at most 64 of them; each
// is made as a file holding its number (its directories as needed), below TEMP$$.$$ in the scratch
// directory. Names that cannot be made on Linux (empty, ".", "..", longer than 255 bytes) are left
// out, and so are paths past 1,000 bytes, which the sweep would rightly remove.
// Checked after the sweep: no name below the directory holds a byte the door cannot handle
// (control bytes, blank, double quote, '\', '*', '?'); no two names of one directory are equal
// when letter case is ignored; every file made is still there, under one name, with its content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/sweep.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxMembers = 64;
constexpr std::size_t kMaxPath = 1000;

[[noreturn]] void Fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "sweep: %s: '%s'\n", what, name.c_str());
  std::abort();
}

bool Unsafe(unsigned char c) {
  return c < 32 || c == 127 || c == ' ' || c == '"' || c == '\\' || c == '*' || c == '?';
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::EnterEmptyScratchDir();
  fs::create_directory("TEMP$$.$$");
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::set<std::string> made;  // the contents of the files made
  std::size_t start = 0, number = 0;
  while (start <= input.size() && number < kMaxMembers) {
    std::size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    const std::string path = input.substr(start, end - start);
    start = end + 1;
    const std::vector<std::string> parts = Components(path);
    bool makeable = path.size() <= kMaxPath;
    for (const std::string& part : parts) {
      if (part.empty() || part == "." || part == ".." || part.size() > 255) makeable = false;
    }
    if (!makeable) continue;
    fs::path target = "TEMP$$.$$";
    std::error_code error;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      target /= parts[i];
      fs::create_directory(target, error);
    }
    target /= parts.back();
    if (fs::exists(fs::symlink_status(target, error))) continue;
    const std::string content = "member " + std::to_string(number++);
    std::ofstream(target, std::ios::binary) << content;
    if (fs::is_regular_file(fs::symlink_status(target, error))) made.insert(content);
  }

  fuzzing::RunReader([] { platform::MakeExtractionSafe("TEMP$$.$$"); });

  std::multiset<std::string> found;
  std::vector<fs::path> directories = {"TEMP$$.$$"};
  while (!directories.empty()) {
    const fs::path dir = directories.back();
    directories.pop_back();
    std::set<std::string> uppers;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      for (const char c : name) {
        if (Unsafe(static_cast<unsigned char>(c))) Fail("a byte the door cannot handle is left", name);
      }
      if (!uppers.insert(Upper(name)).second) Fail("two names differ only in case", name);
      if (entry.is_directory()) {
        directories.push_back(entry.path());
      } else {
        std::ifstream in(entry.path(), std::ios::binary);
        found.insert(std::string(std::istreambuf_iterator<char>(in), {}));
      }
    }
  }
  if (found != std::multiset<std::string>(made.begin(), made.end())) Fail("a member was lost or doubled", "");
  fuzzing::CloseDescriptorsLeftOpen();
  return 0;
}
