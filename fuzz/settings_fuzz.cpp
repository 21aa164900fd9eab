// The platform settings read from the environment the sysop (or a BBS's start script) gives the
// door.
//
// Input: the values of ORVANE_DRIVES, ORVANE_HOST, ORVANE_LOCAL_SCREEN, ORVANE_CHARSET,
// ORVANE_EXTRACT_LIMIT, LC_ALL, LC_CTYPE and LANG in that order, separated by 0 bytes; a value
// the input does not reach is unset. Checked: a refusal names its variable; an accepted drive map
// has upper-case letters and absolute directories without a trailing '/'; an accepted extraction
// limit is the value written (digits, then K, M or G as powers of 1024), between 1 and 2^60.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace {

const char* const kNames[] = {"ORVANE_DRIVES", "ORVANE_HOST", "ORVANE_LOCAL_SCREEN", "ORVANE_CHARSET",
                              "ORVANE_EXTRACT_LIMIT", "LC_ALL", "LC_CTYPE", "LANG"};
constexpr std::size_t kCount = sizeof kNames / sizeof kNames[0];
std::vector<std::string> values;

const char* Lookup(const char* name) {
  for (std::size_t i = 0; i < kCount && i < values.size(); ++i) {
    if (std::string(name) == kNames[i]) return values[i].c_str();
  }
  return nullptr;
}

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "settings: %s: %s\n", what, detail.c_str());
  std::abort();
}

// The byte count written, or 0 when it is no byte count of at most 2^60.
unsigned __int128 ReferenceCount(const std::string& text) {
  std::size_t digits = 0;
  unsigned __int128 value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[digits] - '0');
    if (++digits > 18) return 0;
  }
  if (digits == 0) return 0;
  const std::string suffix = text.substr(digits);
  if (suffix == "k" || suffix == "K") value <<= 10;
  else if (suffix == "m" || suffix == "M") value <<= 20;
  else if (suffix == "g" || suffix == "G") value <<= 30;
  else if (!suffix.empty()) return 0;
  return value <= (static_cast<unsigned __int128>(1) << 60) ? value : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  values.clear();
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      values.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  values.push_back(current);

  std::string error;
  const std::optional<platform::Settings> settings = platform::ParseSettings(Lookup, error);
  if (!settings) {
    if (error.compare(0, 7, "ORVANE_") != 0) Fail("a refusal that names no variable", error);
    return 0;
  }
  for (const auto& [drive, directory] : settings->drives) {
    if (drive < 'A' || drive > 'Z') Fail("a drive that is no letter", std::string(1, drive));
    if (directory.empty() || directory[0] != '/') Fail("a drive's directory not absolute", directory);
    if (directory.size() > 1 && directory.back() == '/') Fail("a trailing '/' kept", directory);
  }
  const char* limit = Lookup("ORVANE_EXTRACT_LIMIT");
  if (limit != nullptr && *limit != '\0') {
    const unsigned __int128 want = ReferenceCount(limit);
    if (want == 0 || settings->extract_limit != want) Fail("an extraction limit not as written", limit);
  }
  return 0;
}
