// One file request: the prompt, the search across the file areas with its progress and questions,
// and the hand-over of a chosen file to the archive visit.
#include "flow/file_request.h"

#include <algorithm>
#include <chrono>

#include "common/helpers.h"
#include "console/caller_colours.h"
#include "console/input.h"
#include "flow/archive_visit.h"
#include "hostdata/area_search.h"
#include "platform/crt.h"
#include "session/door.h"

namespace {

constexpr std::uint8_t kNameLength = 12;
constexpr int kScanColumn = 10;   // just after "Scanning "
constexpr int kMatchColumn = 20;  // where each candidate is shown
constexpr int kMatchWidth = 13;

constexpr const char* kFilePromptText = " Enter Filename: ";
constexpr const char* kScanningText = "Scanning ";
constexpr const char* kAbortedText = "Aborted";
constexpr const char* kMatchWords = "Yes No Abort";

// The answers the search understands.
constexpr std::uint8_t kTakeFile = 0;
constexpr std::uint8_t kSkipFile = 1;
constexpr std::uint8_t kAbortSearch = 2;

}  // namespace

void ShowFilePrompt() {
  const ConfigRecord& config = Door().config;
  const std::string& area = Door().current_area_name;
  CallerForeground(config.frame_colour);
  platform::Write("[");
  CallerForeground(config.emphasis_colour);
  platform::Write(area);
  CallerForeground(config.frame_colour);
  platform::Write("]" + Blanks(static_cast<int>(area.size()), 8));
  CallerForeground(config.prompt_colour);
  platform::Write(kFilePromptText);
}

namespace {

// The scanning display is drawn at most once in a while: a search can pass a thousand areas in a
// few milliseconds, and drawing each would cost more than reading it. The area last announced is
// always drawn before a question or the result, and what the caller ends up seeing is what drawing
// every area would have left: on a plain terminal, the longer names skipped meanwhile still show
// their tails beyond the shorter ones.
constexpr auto kScanRedrawInterval = std::chrono::milliseconds(20);

struct ScanDisplay {
  std::string last;     // the area last announced
  std::string overlay;  // plain: the names announced since the last drawing, one over the other
  bool pending = false;
  bool drawn_once = false;
  std::chrono::steady_clock::time_point drawn_at;
};
ScanDisplay scan_display;

void DrawScanProgress() {
  ScanDisplay& d = scan_display;
  // Each drawing reaches the caller in one piece.
  const platform::HeldOutput in_one_piece;
  if (CallerUsesColour()) {
    platform::GotoXY(kScanColumn, platform::WhereY());
    platform::ClrEol();
    platform::Write(d.last);
  } else {
    // A plain terminal only moves back; a shorter name leaves the tail of the longer one.
    platform::Write(RepeatChar(kScanColumn, platform::WhereX(), '\b'));
    platform::Write(d.overlay);
    platform::Write(std::string(d.overlay.size() - d.last.size(), '\b'));
  }
  d.pending = false;
  d.drawn_once = true;
  d.overlay.clear();
  d.drawn_at = std::chrono::steady_clock::now();
}

}  // namespace

void ScanProgress(const std::string& area_name) {
  ScanDisplay& d = scan_display;
  d.last = area_name;
  if (d.overlay.size() < area_name.size()) d.overlay.resize(area_name.size());
  std::copy(area_name.begin(), area_name.end(), d.overlay.begin());
  d.pending = true;
  if (!d.drawn_once || std::chrono::steady_clock::now() - d.drawn_at >= kScanRedrawInterval) {
    DrawScanProgress();
  }
}

void FinishScanProgress() {
  if (scan_display.pending) DrawScanProgress();
  scan_display = ScanDisplay{};
}

std::uint8_t ConfirmMatch(const std::string& file_name) {
  // The area of the candidate stands on the row before the question.
  if (scan_display.pending) DrawScanProgress();
  if (CallerUsesColour()) {
    platform::GotoXY(kMatchColumn, platform::WhereY());
  } else {
    const int column = platform::WhereX();
    if (column >= kMatchColumn) {
      platform::Write(RepeatChar(kMatchColumn, column, '\b'));
    } else {
      platform::Write(Blanks(column, kMatchColumn));
    }
  }
  CallerForeground(platform::kWhite);
  platform::Write(file_name + Blanks(static_cast<int>(file_name.size()), kMatchWidth) + " ");
  CallerForeground(platform::kLightGray);
  std::uint8_t choice = 1;
  ChoiceBar(3, kMatchWords, choice);
  // A caller who is gone chose nothing: stop the search rather than read an unchanged answer.
  if (!StillOnline()) return kAbortSearch;
  std::uint8_t code = kSkipFile;
  if (choice == 1) code = kTakeFile;
  if (choice == 3) code = kAbortSearch;
  CallerForeground(platform::kCyan);
  return code;
}

bool FileRequest() {
  DoorState& door = Door();
  std::string name;
  {
    // The prompt and its field reach the caller in one piece, when the editor waits for the first
    // key.
    const platform::HeldOutput in_one_piece;
    platform::WriteLn();
    ShowFilePrompt();
    LineEditor(kNameLength, name);
  }
  if (!StillOnline()) return true;
  if (TrimTrailingBlanks(name).empty()) return false;
  name = UpperCase(name);
  scan_display = ScanDisplay{};
  {
    const platform::HeldOutput in_one_piece;
    platform::WriteLn();
    CallerForeground(platform::kLightGray);
    platform::Write(kScanningText);
    CallerForeground(platform::kCyan);
  }

  // The chosen file and its area come back in the same variables that held the request and the
  // starting area; the search is handed its own copies of those.
  const std::string request = name;
  const std::string start_area = door.current_area_name;
  std::int32_t record = 0;
  const SearchResult result =
      SearchFileAreas(request, start_area, ConfirmMatch, ScanProgress, door.current_area_name,
                      name, record, door.user.access);
  FinishScanProgress();
  // The answer reaches the caller in one piece.
  switch (result) {
    case SearchResult::kSearchAborted: {
      const platform::HeldOutput in_one_piece;
      platform::WriteLn();
      platform::Write(kAbortedText);
      platform::WriteLn();
      break;
    }
    case SearchResult::kSearchNoMatch: {
      const platform::HeldOutput in_one_piece;
      platform::WriteLn();
      CallerForeground(platform::kRed);
      platform::Write("No Match for \"" + name + "\" found");
      platform::WriteLn();
      break;
    }
    case SearchResult::kSearchFound:
      platform::WriteLn();
      VisitArchive(name, door.current_area_name);
      break;
  }
  return true;
}
