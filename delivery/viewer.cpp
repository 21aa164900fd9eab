// Choosing a member of the extraction directory, and typing a text member page by page.
#include "delivery/viewer.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "common/helpers.h"
#include "console/caller_colours.h"
#include "console/input.h"
#include "delivery/listing.h"
#include "delivery/text.h"
#include "platform/crt.h"
#include "platform/dirsearch.h"
#include "platform/files.h"
#include "platform/letters.h"
#include "platform/screen.h"
#include "session/door.h"
#include "session/work_dirs.h"

namespace {

constexpr std::uint8_t kMaxNameLength = 12;
constexpr int kOfferLength = 21;
constexpr std::uint8_t kLinesPerPage = 23;
constexpr std::size_t kMaxLineLength = 255;

constexpr const char* kNotFoundText = "I couldn't find that file!";
constexpr const char* kDirectoryText = "That is a directory, not a text file.";
constexpr const char* kRefusalText = "`` I'm sorry Teb, I can't let you do that ''";
constexpr const char* kRefusedExtensions[] = {".EXE", ".COM", ".GIF", ".BMP", ".OVL", ".OVR"};


bool IsRefused(const std::string& name) {
  const std::string extension = UpperCase(ExtensionOf(name));
  for (const char* refused : kRefusedExtensions) {
    if (extension == refused) return true;
  }
  return false;
}

// A line that fits on the screen is shown as a line, cut at 255 characters. A longer one (a member
// with no line end at all, say) is shown by screen rows, each row counted like a line, so that the
// caller gets it a page at a time and can stop it at the first More?: it is read a block at a
// time, never as a whole, and what is not shown is never read.
constexpr std::size_t kRowLength = platform::kScreenColumns;
constexpr std::size_t kScreenCells = platform::kScreenColumns * platform::kScreenRows;
constexpr std::size_t kReadBlock = 32 * 1024;

struct Pager {
  std::uint8_t line_counter = 0;
  MoreAnswer answer = MoreAnswer::kGoOn;

  // Counts a line (or a row) just shown; false once the caller stopped or went away.
  bool Shown() {
    ++line_counter;
    if (line_counter != kLinesPerPage) return true;
    // A page goes to the caller in one piece, with the prompt.
    answer = MorePrompt();
    // Restarting at 1 rather than 0 makes every later page one line shorter, as callers know it.
    line_counter = 1;
    return answer == MoreAnswer::kGoOn;
  }
};

// Shows a line longer than the screen, of which `start` has been read, by rows; false once the
// caller stopped or went away.
bool ShowByRows(platform::TextFile& file, std::string start, Pager& pager) {
  std::string rows = std::move(start);
  bool ended = false;
  std::size_t at = 0;
  while (true) {
    if (!ended && rows.size() - at <= kRowLength) {
      rows.erase(0, at);
      at = 0;
      rows += platform::ReadTextPiece(file, kScreenCells, ended);
      continue;
    }
    if (ended && rows.size() - at <= kRowLength) break;
    // A full row: the cursor wraps to the next row by itself.
    platform::Write(std::string_view(rows).substr(at, kRowLength));
    at += kRowLength;
    if (!pager.Shown()) return false;
  }
  platform::WriteLn(std::string_view(rows).substr(at));
  return pager.Shown();
}

// Types the member; false when the caller went away at a page prompt.
bool TypeMember(const std::string& path) {
  Pager pager;
  CallerForeground(platform::kLightGray);
  platform::TextFile file = platform::OpenText(path, kReadBlock);
  platform::HoldOutput(true);
  while (!platform::TextEof(file)) {
    bool ended = false;
    std::string line = platform::ReadTextPiece(file, kScreenCells, ended);
    if (ended) {
      if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
      platform::WriteLn(line);
      if (!pager.Shown()) break;
    } else if (!ShowByRows(file, std::move(line), pager)) {
      break;
    }
  }
  platform::HoldOutput(false);
  platform::CloseText(file);
  return pager.answer != MoreAnswer::kGone;
}

}  // namespace

std::string ExtensionOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return name.substr(dot, 4);
}

std::string PickMember() {
  std::string typed;
  LineEditor(kMaxNameLength, typed);
  if (!StillOnline()) return {};
  typed = UpperCase(typed);
  platform::Write(Blanks(0, 23));

  MemberSearch members;
  while (NextMember(members, InWorkDir(kExtractDir, kEveryName))) {
    const platform::SearchRec& entry = members.entry;
    const std::string upper = UpperCase(entry.name);
    if (upper.compare(0, typed.size(), typed) != 0) continue;
    platform::Write(std::string(kOfferLength, '\b'));
    if (upper == typed) {
      platform::Write(entry.name);
      return entry.name;
    }
    CallerForeground(platform::kCyan);
    platform::Write(RightAligned(entry.name, 13) + " ");
    for (const char* piece : {"Y", ",", "N", ",", "Q", "? "}) {
      CallerForeground(piece[0] >= 'A' && piece[0] <= 'Z' ? platform::kWhite : platform::kLightGray);
      platform::Write(piece);
    }
    const char key = platform::UpperCaseChar(platform::ReadKey());
    if (key == 'Y') return entry.name;
    if (key == 'Q') return {};
    if (!StillOnline()) return {};
  }
  return {};
}

void ViewTextMember() {
  platform::WriteLn();
  platform::Write("File to View: ");
  std::string name = PickMember();
  if (!StillOnline()) return;
  platform::WriteLn();
  platform::WriteLn();
  name = UpperCase(name);
  const std::string path = InWorkDir(kExtractDir, name);
  if (name.empty() || !FileExists(path, platform::kAttrAnyFile)) {
    platform::WriteLn(kNotFoundText);
  } else if (IsRefused(name)) {
    platform::WriteLn();
    platform::WriteLn(kRefusalText);
  } else if (IsDirectory(path)) {
    // The offer includes directories, so a sub-directory the un-archiver made can be chosen; it
    // has no text to type.
    platform::WriteLn(kDirectoryText);
  } else if (!TypeMember(path)) {
    return;
  }
  platform::WriteLn();
}
