// Directory search by pattern and attribute mask (DOS FindFirst/FindNext).
//
// Entries come in a fixed order: "." and ".." first, then by upper-cased name, ties by the exact
// name. Attributes: directory; hidden for names beginning with a dot (other than "." and "..");
// read-only when the owner may not write; archive for regular files; system and volume label never.
// An entry is returned when its hidden, system and directory attributes are all in the mask.
// Wildcards follow DOS rules on the whole name ('?' one character, '*' any run, "*.*" every name),
// ignoring case. Entries that vanish or cannot be examined are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_errors.h"  // the codes a search reports

namespace platform {

inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrVolumeId = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;
inline constexpr std::uint8_t kAttrAnyFile = 0x3F;


struct SearchRec {
  std::string name;          // as on disk
  std::uint8_t attr = 0;
  std::uint32_t time = 0;    // packed DOS date (high word) and time (low word)
  std::uint32_t size = 0;    // clamped at 4 GiB - 1
  std::uint64_t full_size = 0;  // the whole size, for totals that must not wrap or clamp
};

// One search in progress: all matching entries are gathered at FindFirst.
struct DirSearch {
  std::vector<SearchRec> entries;
  std::size_t next = 0;
};

// Returns the DOS error (0 on success, 2/3/18 when nothing is found) and the first entry.
int FindFirst(const std::string& dos_pattern, std::uint16_t attr_mask, DirSearch& search, SearchRec& rec);
int FindNext(DirSearch& search, SearchRec& rec);

// Whether FindFirst with kAttrAnyFile would find an entry under the DOS path that is not a
// directory (a program file, say); quicker than the search when the name as written is there.
bool AnyFileNamed(const std::string& dos_path);

// The search's order of two names: by upper-cased name, ties by the exact name.
bool SearchNameOrder(const std::string& a, const std::string& b);

// DOS wildcard match of a whole name, ignoring case.
bool WildcardMatch(const std::string& pattern, const std::string& name);

// Packed DOS date/time of a POSIX time (local time, clamped to 1980..2107).
std::uint32_t PackDosTime(std::int64_t unix_seconds);
struct DateTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
DateTime UnpackDosTime(std::uint32_t packed);

}  // namespace platform
