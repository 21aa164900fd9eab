/*
 * Gives the files of a directory unique DOS names in three passes over one map keyed by DOS name.
 * Names from earlier runs go in first, then files whose own name already fits, then generated
 * names, so each pass yields to the ones before. The map refuses a second entry for a key, which
 * is how a clash is noticed, and its order is the order of the result.
 */
#include "door32/short_names.h"

#include <algorithm>
#include <set>

namespace door32 {
namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string text) {
  for (char& c : text) c = UpperAscii(c);
  return text;
}

// Characters of a DOS name besides letters and digits.
bool DosChar(char c) {
  c = UpperAscii(c);
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static const std::string kOthers = "!#$%&'()-@^_`{}~";
  return kOthers.find(c) != std::string::npos;
}

}  // namespace

bool IsDosName(const std::string& name) {
  // Splitting at the first period leaves a second one in the extension, where DosChar refuses it:
  // A.B.C has the extension B.C and fails.
  const std::size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string::npos && (extension.empty() || extension.size() > 3)) return false;
  return std::all_of(base.begin(), base.end(), DosChar) &&
         std::all_of(extension.begin(), extension.end(), DosChar);
}

std::string ShortName(const std::string& long_name, int tail) {
  std::string cleaned;
  for (char c : long_name)
    if (c != ' ') cleaned += c;
  // Leading periods must go before the last period is looked for: .bashrc gives BASHRC~1, where it
  // would otherwise give _~1.BAS.
  const std::size_t first = cleaned.find_first_not_of('.');
  cleaned = first == std::string::npos ? std::string() : cleaned.substr(first);
  const std::size_t last_dot = cleaned.rfind('.');
  std::string base, extension;
  // Without a period last_dot is npos, above any index, so the whole name goes into the base.
  for (std::size_t i = 0; i < cleaned.size() && i < last_dot; ++i)
    if (cleaned[i] != '.') base += DosChar(cleaned[i]) ? UpperAscii(cleaned[i]) : '_';
  if (last_dot != std::string::npos) {
    for (std::size_t i = last_dot + 1; i < cleaned.size() && extension.size() < 3; ++i)
      extension += DosChar(cleaned[i]) ? UpperAscii(cleaned[i]) : '_';
  }
  if (base.empty()) base = "_";
  const std::string suffix = "~" + std::to_string(tail);
  // The tail takes its room from the base: LONGARCHIVE becomes LONGAR~1 with tail 1 and LONGA~10
  // with tail 10.
  base = base.substr(0, 8 > suffix.size() ? 8 - suffix.size() : 1) + suffix;
  return extension.empty() ? base : base + "." + extension;
}

std::vector<Offered> AssignDosNames(const std::vector<std::string>& files,
                                    const std::map<std::string, std::string>& kept) {
  std::map<std::string, std::string> given;  // DOS name -> own name
  std::set<std::string> placed;
  const std::set<std::string> present(files.begin(), files.end());
  for (const auto& [dos_name, file_name] : kept) {
    // An entry that is stale, malformed or a second name for one file is skipped; its file, if
    // present and still unplaced, is named by the passes below.
    if (!present.count(file_name) || placed.count(file_name) || !IsDosName(dos_name) ||
        Upper(dos_name) != dos_name)
      continue;
    given.emplace(dos_name, file_name);
    placed.insert(file_name);
  }
  for (const std::string& file : files) {
    if (placed.count(file) || !IsDosName(file)) continue;
    // Of two names that differ only in case the first listed wins; the other, say demo.zip,
    // becomes DEMO~1.ZIP in the next pass.
    if (given.emplace(Upper(file), file).second) placed.insert(file);
  }
  for (const std::string& file : files) {
    if (placed.count(file)) continue;
    for (int tail = 1;; ++tail) {
      if (given.emplace(ShortName(file, tail), file).second) break;
    }
    placed.insert(file);
  }
  std::vector<Offered> out;
  for (const auto& [dos_name, file_name] : given) out.push_back({dos_name, file_name});
  return out;
}

}  // namespace door32
