/*
 * Reads the eleven lines of a drop file into a DropFile, refusing the whole file at the first
 * fault. ParseDropFile splits the text, then checks and trims each line, and only then converts
 * the fields in line order, with Number holding each numeric one to its range. Number relies on
 * those earlier checks for its index to be valid.
 */
#include "door32/drop_file.h"

#include <vector>

namespace door32 {
namespace {

constexpr int kLines = 11;
// Indexed from 0 by the same number that picks the line, so the order here must follow the file's.
const char* const kLineNames[kLines] = {
    "the connection type", "the connection's handle", "the baud rate", "the host's name",
    "the caller's record number", "the real name", "the handle", "the security level",
    "the minutes left", "the emulation", "the node number",
};

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string LineLabel(int index) { return "line " + std::to_string(index + 1); }

// A decimal number from lo to hi.
bool Number(const std::vector<std::string>& lines, int index, long lo, long hi, long& value,
            std::string& error) {
  const std::string& text = lines[static_cast<std::size_t>(index)];
  long result = 0;
  // An empty text is no number, and neither is one with a sign, point or inner space: -1 and +5
  // are refused.
  bool digits = !text.empty();
  for (char c : text) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    result = result * 10 + (c - '0');
    // Stops a long run of digits from growing the total further. For minutes up to 65535, 700000
    // ends the loop at 70000 and gets the range error; the digits left are not looked at.
    if (result > hi) break;
  }
  if (!digits) {
    error = LineLabel(index) + ": " + kLineNames[index] + " \"" + text + "\" is not a number";
    return false;
  }
  if (result < lo || result > hi) {
    error = LineLabel(index) + ": " + kLineNames[index] + " " + text + " is not from " +
            std::to_string(lo) + " to " + std::to_string(hi);
    return false;
  }
  value = result;
  return true;
}

}  // namespace

bool ParseDropFile(const std::string& text, DropFile& drop, std::string& error) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Lines after the eleventh are ignored. A last line without a line end counts, and a final line
  // end doesn't add an empty line.
  while (at < text.size() && static_cast<int>(lines.size()) < kLines) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // Takes off one CR only; a second is caught below as a control character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  for (int i = 0; i < kLines; ++i) {
    if (i >= static_cast<int>(lines.size())) {
      error = LineLabel(i) + " (" + kLineNames[i] + ") is missing: the file has " +
              std::to_string(lines.size()) + " line" + (lines.size() == 1 ? "" : "s") + " of 11";
      return false;
    }
    std::string& line = lines[static_cast<std::size_t>(i)];
    // Measured before trimming, so blanks around the text count towards the limit.
    if (line.size() > kMaxDropLine) {
      error = LineLabel(i) + ": " + kLineNames[i] + " is longer than " +
              std::to_string(kMaxDropLine) + " characters";
      return false;
    }
    for (char c : line) {
      const unsigned char byte = static_cast<unsigned char>(c);
      // Bytes from 128 up pass, so names may hold accented letters in whatever character set the
      // host uses. A tab passes too, and is trimmed only at the ends.
      if ((byte < 32 && c != '\t') || byte == 127) {
        error = LineLabel(i) + ": " + kLineNames[i] + " holds a control character";
        return false;
      }
    }
    line = Trim(line);
    if (line.empty()) {
      error = LineLabel(i) + ": " + kLineNames[i] + " is empty";
      return false;
    }
  }
  long value = 0;
  // Filled in first and copied to `drop` at the end, so a failure leaves the caller's DropFile
  // unchanged.
  DropFile out;
  // The range 0 to 2 is exactly the values of ConnectionType, which makes the cast below valid.
  if (!Number(lines, 0, 0, 2, value, error)) return false;
  out.connection = static_cast<ConnectionType>(value);
  if (!Number(lines, 1, 0, 2147483647L, out.handle, error)) return false;
  if (!Number(lines, 2, 0, 2147483647L, out.baud, error)) return false;
  out.host_name = lines[3];
  if (!Number(lines, 4, 1, kMaxUserNumber, value, error)) return false;
  out.user_number = static_cast<std::int32_t>(value);
  out.real_name = lines[5];
  out.handle_name = lines[6];
  // 32767 is the highest value a signed 16-bit level can hold.
  if (!Number(lines, 7, 0, 32767, value, error)) return false;
  out.level = static_cast<int>(value);
  if (!Number(lines, 8, 0, 65535, value, error)) return false;
  out.minutes_left = static_cast<int>(value);
  if (!Number(lines, 9, 0, 4, value, error)) return false;
  out.emulation = static_cast<int>(value);
  if (!Number(lines, 10, 0, kMaxNode, value, error)) return false;
  out.node = static_cast<int>(value);
  drop = out;
  return true;
}

}  // namespace door32
