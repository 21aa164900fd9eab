#include "sz_report.h"

#include <sys/wait.h>

#include <cstdlib>
#include <string_view>

namespace dsz {
namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  // sz redraws its progress with carriage returns; each redraw counts as a line of its own.
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// "Bytes Sent:%7ld   BPS:..." is written once a file is finished; while it is under way the line
// reads "Bytes Sent:%7ld/%7ld ...". Returns true and the count for the finished form.
bool FinishedCount(std::string_view line, std::uint64_t& count) {
  constexpr std::string_view kPrefix = "Bytes Sent:";
  const std::size_t at = line.find(kPrefix);
  if (at == std::string_view::npos) return false;
  std::string_view rest = line.substr(at + kPrefix.size());
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return false;
  std::string_view after = rest.substr(digits);
  while (!after.empty() && after.front() == ' ') after.remove_prefix(1);
  if (!StartsWith(after, "BPS:")) return false;
  count = std::strtoull(std::string(rest.substr(0, digits)).c_str(), nullptr, 10);
  return true;
}

// The name in "Sending: NAME" (Zmodem, Ymodem) or "Sending NAME, N blocks: ..." (Xmodem).
bool SendingName(std::string_view line, std::string& name) {
  if (StartsWith(line, "Sending: ")) {
    name = std::string(line.substr(9));
    return true;
  }
  if (StartsWith(line, "Sending ")) {
    const std::size_t comma = line.rfind(", ");
    if (comma == std::string_view::npos || !Contains(line.substr(comma), " blocks")) return false;
    name = std::string(line.substr(8, comma - 8));
    return true;
  }
  return false;
}

ReportVerdict Refuse(std::string reason) { return ReportVerdict{false, std::move(reason)}; }

}  // namespace

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ReportVerdict JudgeReport(Protocol protocol, const std::vector<FileToSend>& files, int wait_status,
                          const std::string& report) {
  if (!WIFEXITED(wait_status)) return Refuse("sz was ended by a signal");
  if (WEXITSTATUS(wait_status) != 0) {
    return Refuse("sz ended with exit code " + std::to_string(WEXITSTATUS(wait_status)));
  }
  if (files.empty()) return Refuse("no file to send");

  std::size_t current = files.size();  // index of the file under way; files.size(): none
  std::size_t next = 0;                // index of the file sz should start next
  std::vector<bool> finished(files.size(), false);
  bool complete = false;
  for (const std::string& line : SplitLines(report)) {
    std::string name;
    std::uint64_t count = 0;
    if (SendingName(line, name)) {
      // Ymodem closes its batch with an empty name.
      if (name.empty() && protocol == Protocol::kYmodem) {
        current = files.size();
        continue;
      }
      if (next >= files.size()) return Refuse("sz sent a file it was not given: " + name);
      if (name != BaseName(files[next].path) && name != files[next].path) {
        return Refuse("sz sent " + name + " where " + files[next].path + " was due");
      }
      current = next++;
    } else if (FinishedCount(line, count)) {
      if (current >= files.size()) continue;
      // Ymodem and Xmodem send whole blocks, so the count may exceed the size, never fall short.
      const bool enough = protocol == Protocol::kZmodem ? count == files[current].size
                                                          : count >= files[current].size;
      if (!enough) return Refuse("only " + std::to_string(count) + " bytes of " + files[current].path + " were sent");
      finished[current] = true;
      current = files.size();
    } else {
      if (Contains(line, "skipped")) return Refuse("the receiver skipped a file: " + line);
      if (Contains(line, "Cancel") || Contains(line, "cancel")) return Refuse("cancelled: " + line);
      if (Contains(line, "Transfer incomplete")) return Refuse("sz reports the transfer incomplete");
      if (Contains(line, "cannot open") || Contains(line, "is not a file")) return Refuse(line);
      if (Contains(line, "Transfer complete")) complete = true;
    }
  }
  if (!complete) return Refuse("sz did not report the transfer complete");
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!finished[i]) return Refuse("sz did not report " + files[i].path + " sent");
  }
  return ReportVerdict{true, {}};
}

}  // namespace dsz
