/*
 * Turns the text of a board's settings into a BoardConfig, or into one error message.
 * ParseBoardConfig goes line by line: the board's own settings come first, and from the first
 * "area NAME" on, a setting belongs to the area opened last. The small helpers trim, fold case,
 * read numbers and complete paths. Checks that need the whole text, such as an area without a
 * directory, run after the last line, and the caller's config is assigned only once they pass.
 * FlagsOfLevel later adds up the flag grants of a finished config.
 */
#include "door32/board_config.h"

#include <algorithm>
#include <set>

#include "tools/hostbuild/hostbuild.h"

namespace door32 {
namespace {

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Folds ASCII letters only, so the result does not depend on the locale and bytes above 127 stay
// as they are.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A comment begins with '#' at the start of a line or after a blank.
std::string StripComment(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A '#' inside a word is kept: "door = a#b" stays whole, while "door = a #b" is cut after the
    // a. No quoting exists, so a value cannot hold a blank followed by '#'.
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
  }
  return line;
}

// Accepts an optional minus and decimal digits, nothing else: no plus sign, no blanks, and a lone
// "-" is refused. value is written only on success, and both lo and hi are allowed.
bool Integer(const std::string& text, long lo, long hi, long& value) {
  if (text.empty()) return false;
  std::size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative) i = 1;
  if (i == text.size()) return false;
  long result = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
    if (result > 1000000000L) return false;
  }
  if (negative) result = -result;
  if (result < lo || result > hi) return false;
  value = result;
  return true;
}

// Numbers separated by blanks or commas.
bool NumberList(const std::string& text, long lo, long hi, std::vector<int>& out) {
  // An empty text gives an empty list and counts as success, so a caller that needs a certain
  // count checks it itself. After a failure out may still hold the numbers before the bad one.
  out.clear();
  std::string token;
  // An empty token is no error, which lets separators stand together: in "3, 4" the comma ends the
  // 3 and the blank after it ends nothing.
  auto flush = [&] {
    if (token.empty()) return true;
    long value = 0;
    if (!Integer(token, lo, hi, value)) return false;
    out.push_back(static_cast<int>(value));
    token.clear();
    return true;
  };
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!flush()) return false;
    } else {
      token += c;
    }
  }
  // The last number has no separator behind it and is taken here.
  return flush();
}

// Lower-case letters do not pass, so the name has to go through Upper first.
bool AreaNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '$' ||
         c == '!' || c == '@' || c == '%' || c == '&';
}

// An absolute path is kept and a relative one is put under the board's directory: "/bbs" and
// "files" give "/bbs/files". An empty path would give the directory itself with a slash, so the
// settings that use this refuse an empty value beforehand.
std::string HostPath(const std::string& board_dir, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  if (board_dir.empty()) return path;
  return board_dir + (board_dir.back() == '/' ? "" : "/") + path;
}

}  // namespace

bool ParseBoardConfig(const std::string& text, const std::string& board_dir, BoardConfig& config,
                      std::string& error) {
  // Everything is gathered in a local copy, so a failure halfway leaves the caller's config
  // untouched.
  BoardConfig out;
  out.archive_cfg = HostPath(board_dir, "archive.cfg");
  int start_area_line = 0;
  std::set<std::string> seen_keys;
  // Keys already given in the current area; the board's own keys are kept apart in seen_keys.
  std::set<std::string> area_keys;
  std::set<char> drive_letters;
  std::size_t at = 0;
  int number = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string raw = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();  // CR LF line ends
    // Blank and comment lines count too, so the number in a message agrees with an editor's.
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    auto fail = [&](const std::string& what) {
      error = where + what;
      return false;
    };
    // Length and control characters are checked on the raw line, so a comment has to keep these
    // rules as well.
    if (raw.size() > kMaxBoardLine) return fail("longer than " + std::to_string(kMaxBoardLine) + " characters");
    for (char c : raw) {
      const unsigned char byte = static_cast<unsigned char>(c);
      if ((byte < 32 && c != '\t') || byte == 127) return fail("holds a control character");
    }
    const std::string line = Trim(StripComment(raw));
    if (line.empty()) continue;

    // "area NAME" opens an area; every other line is "key = value" or "key WORD = value".
    const std::size_t equals = line.find('=');
    const std::string left = Trim(line.substr(0, equals));
    // Only the first '=' separates, so a value may contain more of them: "password X = a=b" gives
    // the value a=b.
    const std::string value = equals == std::string::npos ? std::string() : Trim(line.substr(equals + 1));
    const std::size_t blank = left.find_first_of(" \t");
    const std::string key = Lower(left.substr(0, blank));
    // The word is all that follows the key, inner blanks included. "area MY FILES" therefore gives
    // "MY FILES", which the character check refuses instead of quietly dropping the second part.
    const std::string word = blank == std::string::npos ? std::string() : Trim(left.substr(blank));

    if (key == "area") {
      if (equals != std::string::npos || word.empty()) return fail("an area is opened with \"area NAME\"");
      const std::string name = Upper(word);
      if (name.size() > kMaxAreaName) return fail("area name \"" + word + "\" is longer than 8 characters");
      if (!std::all_of(name.begin(), name.end(), AreaNameChar))
        return fail("area name \"" + word + "\" may hold only letters, digits and _ - $ ! @ % &");
      for (const BoardArea& a : out.areas)
        if (a.name == name) return fail("area " + name + " is named twice (first on line " + std::to_string(a.line) + ")");
      if (out.areas.size() >= kMaxAreas) return fail("more than " + std::to_string(kMaxAreas) + " areas");
      BoardArea area;
      area.name = name;
      area.line = number;
      out.areas.push_back(area);
      // A new area may give its own directory, level and so on; without this they would count as
      // given twice.
      area_keys.clear();
      continue;
    }
    if (equals == std::string::npos) return fail("\"" + left + "\" wants \"= value\"");
    const bool in_area = !out.areas.empty();
    // These keys carry a word that tells their lines apart. "flags" has two forms: before the
    // first area it is "flags LEVEL = ...", inside an area a single list without a word.
    const bool repeatable = key == "password" || key == "drive" || (key == "flags" && !in_area);
    // Equality catches both mistakes at once: a repeatable key without its word, and a plain key
    // with one.
    if (repeatable == word.empty())
      return fail(word.empty() ? "\"" + key + "\" wants a name before \"=\""
                               : "\"" + key + "\" takes no word before \"=\"");
    std::set<std::string>& keys = in_area ? area_keys : seen_keys;
    // Repeatable keys never enter the set. Passwords and drives have duplicate checks of their own
    // further down, while several flags lines for one level are simply all kept.
    if (!repeatable && !keys.insert(key).second) return fail(key + " is given twice");
    long n = 0;

    if (in_area) {
      // The reference stays valid because out.areas grows only on an area line, which never gets
      // here.
      BoardArea& area = out.areas.back();
      if (key == "directory") {
        if (value.empty()) return fail("directory is empty");
        area.directory = HostPath(board_dir, value);
      } else if (key == "level") {
        if (!Integer(value, -32768, 32767, n)) return fail("level \"" + value + "\" is not a number from -32768 to 32767");
        area.level = static_cast<int>(n);
      } else if (key == "flags") {
        if (!NumberList(value, 0, 31, area.flags)) return fail("flags \"" + value + "\" are not numbers from 0 to 31");
      } else if (key == "write_only") {
        const std::string v = Lower(value);
        if (v == "yes" || v == "1") area.write_only = true;
        else if (v == "no" || v == "0") area.write_only = false;
        else return fail("write_only \"" + value + "\" is neither yes nor no");
      } else if (key == "cost_factor") {
        if (!Integer(value, -32768, 32767, n)) return fail("cost_factor \"" + value + "\" is not a number from -32768 to 32767");
        area.cost_factor = static_cast<int>(n);
      } else if (key == "password") {
        if (value.empty()) return fail("the password of " + word + " is empty");
        std::vector<std::string> warnings;
        // Called only for its warnings; the code it returns is not kept, and the area stores the
        // password's text.
        hostbuild::StoredPasswordCode(value, &warnings);
        if (!warnings.empty())
          return fail("the password of " + word + " can never be typed right (its letters add up past what the host keeps); choose a shorter one");
        // File names are compared without regard to case but stored as written.
        for (const FilePassword& p : area.passwords)
          if (Upper(p.file) == Upper(word)) return fail(word + " has a password already (line " + std::to_string(p.line) + ")");
        area.passwords.push_back({word, value, number});
      } else {
        return fail("\"" + key + "\" is not a setting of an area (directory, level, flags, write_only, cost_factor, password)");
      }
      continue;
    }

    if (key == "caller_name") {
      const std::string v = Lower(value);
      if (v == "handle") out.caller_name = CallerName::kHandle;
      else if (v == "real") out.caller_name = CallerName::kRealName;
      else return fail("caller_name \"" + value + "\" is neither handle nor real");
    } else if (key == "charset") {
      const std::string v = Lower(value);
      if (v != "cp437" && v != "utf8") return fail("charset \"" + value + "\" is neither cp437 nor utf8");
      out.charset = v;
    } else if (key == "ratio") {
      if (!Integer(value, 0, 255, n)) return fail("ratio \"" + value + "\" is not a number from 0 to 255");
      out.ratio = static_cast<int>(n);
    } else if (key == "colours") {
      std::vector<int> colours;
      // The count is checked apart from the numbers, since NumberList accepts a list of any
      // length. "7, 15, 11" sets frame, emphasis and prompt in that order.
      if (!NumberList(value, 0, 255, colours) || colours.size() != 3)
        return fail("colours \"" + value + "\" are not three numbers from 0 to 255 (frame, emphasis, prompt)");
      out.frame_colour = colours[0];
      out.emphasis_colour = colours[1];
      out.prompt_colour = colours[2];
    } else if (key == "drive") {
      const std::string letter = Upper(word);
      if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') return fail("drive \"" + word + "\" is not a letter");
      // Unlike the other paths, a drive's directory is not completed with board_dir, so a relative
      // one is refused.
      if (value.empty() || value[0] != '/') return fail("drive " + letter + " wants an absolute directory (/...)");
      if (value.find(';') != std::string::npos) return fail("the directory of drive " + letter + " holds a ';'");
      if (!drive_letters.insert(letter[0]).second) return fail("drive " + letter + " is mapped twice");
      out.drives.push_back({letter[0], value});
    } else if (key == "flags") {
      // The word is the level here: "flags 100 = 3 4" grants flags 3 and 4 from level 100 up.
      if (!Integer(word, -32768, 32767, n)) return fail("flags wants a level before \"=\": flags 100 = 3 4");
      FlagGrant grant;
      grant.level = static_cast<int>(n);
      if (!NumberList(value, 0, 31, grant.flags)) return fail("flags \"" + value + "\" are not numbers from 0 to 31");
      out.grants.push_back(grant);
    } else if (key == "archive_cfg") {
      if (value.empty()) return fail("archive_cfg is empty");
      out.archive_cfg = HostPath(board_dir, value);
    } else if (key == "door") {
      if (value.empty()) return fail("door is empty");
      out.door = HostPath(board_dir, value);
    } else if (key == "start_area") {
      // Upper-cased because area names are stored that way. No area is known yet at this point, so
      // the name is looked up after the loop, and the line number is kept for that message.
      out.start_area = Upper(value);
      start_area_line = number;
    } else {
      return fail("\"" + key + "\" is not a setting of the board (caller_name, charset, ratio, colours, drive, flags, archive_cfg, door, start_area, area)");
    }
  }
  // An area's settings may come in any order, so a missing directory shows only when all lines are
  // read.
  for (const BoardArea& area : out.areas) {
    if (area.directory.empty()) {
      error = "line " + std::to_string(area.line) + ": area " + area.name + " has no directory";
      return false;
    }
  }
  if (out.areas.empty()) {
    error = "no file area: add \"area NAME\" and its directory";
    return false;
  }
  if (!out.start_area.empty() &&
      std::none_of(out.areas.begin(), out.areas.end(), [&](const BoardArea& a) { return a.name == out.start_area; })) {
    error = "line " + std::to_string(start_area_line) + ": start_area " + out.start_area + " is not an area of the board";
    return false;
  }
  // front() needs at least one area, which the check for an empty list above guarantees.
  if (out.start_area.empty()) out.start_area = out.areas.front().name;
  config = out;
  return true;
}

// Grants add up: with 50 = 1 2 and 100 = 2 3, level 100 gets 1, 2 and 3, and level 60 gets 1 and
// 2. The set removes duplicates and sorts, so the order of the grants does not matter.
std::vector<int> FlagsOfLevel(const BoardConfig& config, int level) {
  std::set<int> flags;
  for (const FlagGrant& grant : config.grants)
    if (level >= grant.level) flags.insert(grant.flags.begin(), grant.flags.end());
  return {flags.begin(), flags.end()};
}

}  // namespace door32
