// The platform layer's settings from the environment, and the command line's --help/--version.
#include "platform/settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/letters.h"
#include "platform/version.h"

namespace platform {
namespace {

// Turns environment variables into one process-wide settings object, or ends the process with a
// message. LoadSettingsOrExit hands the real environment lookup to ParseSettings, which passes the
// drive list, byte count and locale to small helpers and stops at the first malformed value. Only
// a complete result is copied into the object behind CurrentSettings, so code that asks earlier
// sees the defaults from the header. HandleCommandLine touches none of this state; it prints its
// text and tells the caller whether to end.
constexpr const char* kProgramName = "Orvane";

// The defaults and the exit status quoted here are decided in ParseSettings and
// LoadSettingsOrExit, so a change there needs one here too.
constexpr const char* kUsageText =
    "Usage: orvane [--help | --version]\n"
    "\n"
    "Orvane is an archive viewer door. A bulletin-board system starts it while a caller is on\n"
    "line, in the board's own directory; it takes no arguments for its work. It reads, from the\n"
    "current directory: CONFIG.SL2 (the board's paths and the caller's block), USER.SL2 (the\n"
    "caller's record), FILEDIR.SL2 and each file area's data file, and archive.cfg (its\n"
    "un-archivers and packer).\n"
    "\n"
    "Other environment variables the door reads:\n"
    "  PATH                 the un-archivers, the packer and the transfer program are looked for\n"
    "                       in the current directory and then on PATH; when PATH is unset or\n"
    "                       empty, on the system's default command path (getconf PATH,\n"
    "                       /bin:/usr/bin on Debian)\n"
    "  TZ                   the time zone of the clock (the caller's time limit, the names of\n"
    "                       re-compressed archives)\n"
    "  LC_ALL, LC_CTYPE, LANG  the first set decides whether the locale is UTF-8: the default of\n"
    "                       ORVANE_CHARSET without a host, and how the text the un-archiver and\n"
    "                       the packer print is read\n"
    "\n"
    "Settings (environment):\n"
    "  ORVANE_DRIVES        DOS drive letters mapped to host directories, e.g.\n"
    "                       C=/srv/bbs;D=/mnt/cdrom (default: no drive mapped)\n"
    "  ORVANE_HOST          set and not empty: the board's resident interface is present and the\n"
    "                       caller's connection is standard input and output\n"
    "  ORVANE_LOCAL_SCREEN  with a host: terminal device or file for the local screen\n"
    "                       (default: discarded)\n"
    "  ORVANE_CHARSET       cp437 or utf8: how characters reach the caller's terminal\n"
    "                       (default: cp437 with a host; without one utf8 when the locale is UTF-8)\n"
    "  ORVANE_EXTRACT_LIMIT most bytes an un-archiver or the packer may write, e.g. 500M or 2G\n"
    "                       (default: 1 GiB or half the free space, whichever is smaller)\n"
    "\n"
    "A malformed setting stops the door with a one-line message and exit status 2.\n";

// With LC_ALL=C and LANG=en_US.UTF-8 the answer is false: LC_ALL is set, so LANG is not consulted.
bool LocaleIsUtf8(const char* (*getenv_fn)(const char*)) {
  // The first of these that is set and not empty decides, as setlocale would.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv_fn(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string lower = LowerCase(value);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

// Adds to `drives` as it goes, so after a failure the entries before the bad one are still in the
// map; ParseSettings then drops the whole object.
bool ParseDrives(const std::string& value, std::map<char, std::string>& drives, std::string& error) {
  std::size_t start = 0;
  // `<=` is in range because substr accepts a start equal to the size and gives an empty string.
  // After the last entry, start becomes size + 1, which ends the loop.
  while (start <= value.size()) {
    std::size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    const std::string entry = value.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;  // "C=/a;" and ";;" carry no mapping
    // The length is tested before either character is read. isalpha needs an unsigned value, and
    // the limit of 128 keeps out letters that only a locale's 8-bit character set knows. "C="
    // passes here and is refused below for its empty directory.
    const bool letter = entry.size() >= 2 && std::isalpha(static_cast<unsigned char>(entry[0])) &&
                        static_cast<unsigned char>(entry[0]) < 128 && entry[1] == '=';
    if (!letter) {
      error = "ORVANE_DRIVES: \"" + entry + "\" is not LETTER=/absolute/directory (e.g. C=/srv/bbs)";
      return false;
    }
    // Trailing slashes are then dropped, but a lone "/" stays: "/srv/bbs//" becomes "/srv/bbs",
    // while "D=/" still maps the root.
    std::string directory = entry.substr(2);
    if (directory.empty() || directory[0] != '/') {
      error = "ORVANE_DRIVES: the directory of drive " + std::string(1, entry[0]) +
              " must be an absolute path (\"" + entry + "\")";
      return false;
    }
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    // Folding the case before the lookup makes "c=/a;C=/b" a duplicate; a repeated letter is an
    // error even when both directories are the same.
    const char drive = UpperCaseChar(entry[0]);
    if (drives.count(drive) != 0) {
      error = "ORVANE_DRIVES: drive " + std::string(1, drive) + " is mapped twice";
      return false;
    }
    drives[drive] = directory;
  }
  return true;
}

// A byte count: digits with an optional K, M or G (powers of 1024), at least 1 and at most 2^60.
bool ParseByteCount(const std::string& value, std::uint64_t& bytes) {
  std::size_t digits = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
  // Eighteen digits stay below 10^18, which fits 64 bits, so stoull cannot throw. Leading zeros
  // count towards the eighteen.
  if (digits == 0 || digits > 18) return false;
  std::uint64_t count = std::stoull(value.substr(0, digits));
  const std::string suffix = LowerCase(value.substr(digits));
  int shift = 0;
  if (suffix == "k") {
    shift = 10;
  } else if (suffix == "m") {
    shift = 20;
  } else if (suffix == "g") {
    shift = 30;
  } else if (!suffix.empty()) {
    return false;
  }
  // Checked before shifting so that no bits are lost: for "g" the count may be at most 2^30, and
  // 2^30 << 30 is 2^60. "2G" gives 2 << 30 = 2147483648.
  if (count == 0 || count > (std::uint64_t{1} << (60 - shift))) return false;
  bytes = count << shift;
  return true;
}

// std::getenv returns a plain char*, so its address does not fit the lookup's function type; this
// wrapper does.
const char* RealGetenv(const char* name) { return std::getenv(name); }

}  // namespace

// The lookup is a parameter, so the parser can run on values that do not come from the process
// environment. `error` is written only on failure.
std::optional<Settings> ParseSettings(const char* (*getenv_fn)(const char*), std::string& error) {
  Settings settings;
  // An empty value needs no test of its own: ParseDrives sees one empty entry and maps nothing.
  if (const char* drives = getenv_fn("ORVANE_DRIVES"); drives != nullptr) {
    if (!ParseDrives(drives, settings.drives, error)) return std::nullopt;
  }
  const char* host = getenv_fn("ORVANE_HOST");
  settings.host_present = host != nullptr && *host != '\0';
  if (const char* screen = getenv_fn("ORVANE_LOCAL_SCREEN"); screen != nullptr) {
    settings.local_screen = screen;
  }
  // Kept apart from charset, since an explicit ORVANE_CHARSET must not change how child programs'
  // text is read.
  settings.locale_utf8 = LocaleIsUtf8(getenv_fn);
  const char* charset = getenv_fn("ORVANE_CHARSET");
  if (charset != nullptr && *charset != '\0') {
    // Letter case is ignored but the spelling is exact: "UTF8" is accepted, "utf-8" is an error.
    const std::string lower = LowerCase(charset);
    if (lower == "cp437") {
      settings.charset = Charset::kCp437;
    } else if (lower == "utf8") {
      settings.charset = Charset::kUtf8;
    } else {
      error = "ORVANE_CHARSET: \"" + std::string(charset) + "\" is neither cp437 nor utf8";
      return std::nullopt;
    }
  } else if (settings.host_present) {
    settings.charset = Charset::kCp437;  // a board's callers expect the PC character set
  } else {
    settings.charset = LocaleIsUtf8(getenv_fn) ? Charset::kUtf8 : Charset::kCp437;
  }
  // Unset or empty leaves extract_limit at 0, which stands for the default; ParseByteCount refuses
  // a typed 0, so the two cannot be confused.
  if (const char* limit = getenv_fn("ORVANE_EXTRACT_LIMIT"); limit != nullptr && *limit != '\0') {
    if (!ParseByteCount(limit, settings.extract_limit)) {
      error = "ORVANE_EXTRACT_LIMIT: \"" + std::string(limit) + "\" is not a byte count such as 500M or 2G";
      return std::nullopt;
    }
  }
  return settings;
}

// The object is built on the first call and lives until the process exits. Loading assigns into
// it, so references taken earlier stay valid and see the new values.
Settings& CurrentSettings() {
  static Settings settings;
  return settings;
}

void LoadSettingsOrExit() {
  std::string error;
  std::optional<Settings> settings = ParseSettings(RealGetenv, error);
  if (!settings) {
    // One line, whatever the variable held.
    for (char& c : error) {
      // The message quotes the variable's value, which may hold line feeds or escape bytes; bytes
      // of 128 and above pass unchanged.
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    }
    std::fprintf(stderr, "orvane: %s\n", error.c_str());
    std::fflush(stderr);
    std::exit(2);
  }
  CurrentSettings() = *settings;
}

// The first recognised option wins, so "--version --help" prints only the version. Other arguments
// are skipped without a message.
bool HandleCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsageText, stdout);
      std::fflush(stdout);
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", kProgramName, kVersion);
      std::fflush(stdout);
      return true;
    }
  }
  return false;
}

}  // namespace platform
