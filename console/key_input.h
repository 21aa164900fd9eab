// What the line editor, the masked read and the choice bar share: a key as they see it, the wait
// for one, and the small writes they are drawn with.
//
// Every wait for a key polls: the online hook is asked on every pass, and when it says the caller
// is gone the routine returns at once, writing nothing more and leaving its result as it was.
#pragma once

#include <cstdint>
#include <string>

namespace input {

inline constexpr char kEnter = 13;
inline constexpr char kBackspace = 8;
inline constexpr char kSpace = 32;
// Scan codes of the extended keys.
inline constexpr std::uint8_t kScanHome = 71, kScanLeft = 75, kScanRight = 77, kScanEnd = 79,
                              kScanInsert = 82, kScanDelete = 83;

// A key: a character, or an extended key (character 0 and its scan code).
struct Key {
  bool extended = false;
  std::uint8_t code = 0;
};

// Waits for a key; false when the caller went away while waiting.
bool WaitForKey(Key& key);
bool IsPrintable(std::uint8_t c);
// `count` blanks (none for a count below 1).
std::string BlankRun(int count);
// The cursor to the column on its row.
void ColumnOnRow(int column);
void PutChar(char c);

}  // namespace input
