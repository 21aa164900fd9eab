// The archive listing: two columns of the members the un-archiver left in the extraction directory,
// one page of 46 at a time, under a four-colour rule.
#include "delivery/listing.h"

#include <cstdint>
#include <string>

#include "common/helpers.h"
#include "console/caller_colours.h"
#include "delivery/text.h"
#include "platform/crt.h"
#include "platform/letters.h"
#include "session/door.h"
#include "session/work_dirs.h"

namespace {

constexpr std::uint8_t kEntriesPerPage = 46;
constexpr const char* kMoreText = "More? (Yes No)";
constexpr int kMoreTextLength = 14;
constexpr char kRuleChar = '\xC4';
constexpr char kColumnBar = '\xB3';
constexpr std::uint8_t kRuleColours[4] = {platform::kBlue, platform::kLightBlue, platform::kLightGray,
                                          platform::kWhite};


}  // namespace

void DrawRule(std::uint16_t width) {
  // The rule is drawn in colour for every caller: a plain terminal simply drops the colours.
  const std::string piece(width / 4, kRuleChar);
  for (const std::uint8_t colour : kRuleColours) {
    platform::TextColor(colour);
    platform::Write(piece);
  }
}

std::string FormatFileTime(const platform::SearchRec& entry) {
  const platform::DateTime t = platform::UnpackDosTime(entry.time);
  return ZeroPadNumber(t.year, 4) + "-" + ZeroPadNumber(t.month, 2) + "-" + ZeroPadNumber(t.day, 2) +
         " " + ZeroPadNumber(t.hour, 2) + ":" + ZeroPadNumber(t.minute, 2) + ":" +
         ZeroPadNumber(t.second, 2);
}

void ListArchive() {
  // Eight bits on purpose: after 255 entries the count wraps, which moves the later page breaks.
  std::uint8_t counter = 0;
  // Each page goes to the caller in one piece, with its prompt (the first with the clear and the
  // rule).
  platform::HoldOutput(true);
  CallerClearScreen();
  DrawRule(79);
  platform::WriteLn();
  CallerForeground(platform::kLightGray);

  MemberSearch members;
  while (NextMember(members, InWorkDir(kExtractDir, kEveryName))) {
    const platform::SearchRec& entry = members.entry;
    CallerForeground(counter % 2 == 0 ? platform::kCyan : platform::kGreen);
    platform::Write(entry.name + Blanks(static_cast<int>(entry.name.size()), 13) +
                    RightAligned(std::to_string(entry.size), 6) + " " + FormatFileTime(entry));
    ++counter;
    if (counter % 2 == 1) {
      if (CallerUsesColour()) {
        CallerForeground(platform::kWhite);
        platform::WriteChar(kColumnBar);
      } else {
        platform::WriteChar(' ');
      }
    }
    if (counter % 2 == 0) platform::WriteLn();
    if (counter % kEntriesPerPage == 0) {
      const MoreAnswer answer = MorePrompt();
      if (answer == MoreAnswer::kStop) break;
      if (answer == MoreAnswer::kGone) {
        platform::HoldOutput(false);
        return;
      }
    }
  }
  platform::WriteLn();
  platform::WriteLn();
  platform::HoldOutput(false);
}

MoreAnswer MorePrompt() {
  CallerForeground(platform::kWhite);
  platform::Write(kMoreText);
  const char key = platform::UpperCaseChar(platform::ReadKey());
  if (key == 'N') return MoreAnswer::kStop;
  if (!StillOnline()) return MoreAnswer::kGone;
  platform::Write(std::string(kMoreTextLength, '\b') + std::string(kMoreTextLength, ' ') +
                  std::string(kMoreTextLength, '\b'));
  CallerForeground(platform::kLightGray);
  return MoreAnswer::kGoOn;
}
