// The shared helpers of the door.
#pragma once

#include <cstdint>
#include <string>

#include "platform/letters.h"

// The value in decimal, right-aligned in `width` characters with blanks on the left (never cut);
// then, if the first character is a blank, it alone becomes "0". 5 width 2 gives "05".
std::string ZeroPadNumber(std::int32_t value, int width);

// A directory search for the name (wildcards allowed) with the attribute mask; false only when the
// search reports file not found (2), path not found (3) or no more files (18).
bool FileExists(const std::string& name, std::uint16_t attributes);
// True when the first entry a search of any attribute finds under the name is a directory.
bool IsDirectory(const std::string& name);

// a to z become A to Z; every other byte is unchanged.
using platform::UpperCase;

// Remove leading, respectively trailing, blanks (character 32 only).
std::string TrimLeadingBlanks(std::string text);
std::string TrimTrailingBlanks(std::string text);

// A text of to - from blanks (empty when to <= from, at most 255); RepeatChar likewise with copies
// of the character.
std::string Blanks(int from, int to);
std::string RepeatChar(int from, int to, char c);

// Looks for a program file: the name itself (relative to the current directory), then each
// directory of PATH in order (';' between entries), joined with '\' (none added after '\' or ':').
// A candidate counts when it exists and is neither a directory nor a volume label. The result is
// the first candidate as formed, or an empty text.
std::string FindOnPath(const std::string& name);

// The time of day as minutes since midnight (0 to 1439).
std::uint16_t MinutesNow();

struct ClockTime {
  int hour = 0, minute = 0, second = 0;
};
// Hour, minute and second from the clock (hundredths dropped).
ClockTime TimeNow();
// hour * 3600 + minute * 60 + second, signed 32-bit.
std::int32_t SecondsOf(int hour, int minute, int second);
