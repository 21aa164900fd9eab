// The archive visit: the file's records, the access checks, the extraction and the archive menu.
#include "flow/archive_visit.h"

#include "archive/extraction.h"
#include "archive/runner.h"
#include "common/helpers.h"
#include "console/caller_colours.h"
#include "console/host_link.h"
#include "console/input.h"
#include "delivery/download.h"
#include "delivery/listing.h"
#include "delivery/marking.h"
#include "delivery/viewer.h"
#include "hostdata/area_search.h"
#include "hostdata/host_files.h"
#include "platform/crt.h"
#include "platform/dirsearch.h"
#include "platform/exec.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "session/door.h"
#include "session/status_line.h"
#include "session/work_dirs.h"

namespace {

constexpr const char* kChiefName = "CHIEF";  // the sysop: exempt from the area and file locks
constexpr std::uint8_t kPasswordLength = 30;
constexpr int kHaltInconsistent = 1;

constexpr const char* kContinueWords = "Yes No";
constexpr const char* kMenuWords = "List Quit Type Mark Download Help";
enum MenuAnswer : std::uint8_t { kList = 1, kQuit = 2, kType = 3, kMark = 4, kDownload = 5, kHelp = 6 };
constexpr std::uint8_t kNo = 2;

void Line(const char* text) {
  platform::Write(text);
  platform::WriteLn();
}

// The host's data files disagree with each other: nothing the caller can do about it.
[[noreturn]] void StopInconsistent(const char* text) {
  platform::WriteLn();
  Line(text);
  platform::Halt(kHaltInconsistent);
}

void OfferMenu(std::uint8_t& answer) { ChoiceBar(6, kMenuWords, answer); }

// A caller who answered the password correctly, or who need not be asked.
bool PasswordAccepted(const FileEntry& entry) {
  CallerForeground(platform::kCyan);
  platform::Write("File is password protected; Enter Password: ");
  CallerForeground(platform::kWhite);
  const std::string typed = UpperCase(MaskedRead(kPasswordLength));
  if (!StillOnline()) return false;
  const std::array<std::uint16_t, 3> code = PasswordCodeOf(typed);
  platform::WriteLn();
  bool same = true;
  for (std::size_t slot = 0; slot < code.size(); ++slot) {
    if (entry.password_code[slot] != code[slot]) same = false;
  }
  if (same) {
    CallerForeground(platform::kLightGray);
    Line("Ok.");
    return true;
  }
  CallerForeground(platform::kLightRed);
  Line("Passwords do not match");
  return false;
}

// The un-archiver's notice asks the caller to wait: it goes out before the work it announces.
void SentUnpackNotice(const std::string& extension) {
  UnpackNotice(extension);
  platform::SendHeldOutput();
}

// Asks whether to extract, extracts and lists the archive, and offers the menu once. False when the
// visit ends here.
bool ExtractAndOffer(const std::string& archive_path, std::uint8_t& answer) {
  // From the question to the menu's first wait for a key the caller is sent as few writes as can
  // be: what is drawn goes out at each wait for a key, with the un-archiver's notice, once its
  // command line stands and with whatever it prints.
  const platform::HeldOutput until_the_menu;
  platform::Write("Continue With Extraction? ");
  ChoiceBar(2, kContinueWords, answer);
  if (!StillOnline() || answer == kNo) return false;

  platform::WriteLn();
  CallerClearScreen();
  CallerClearScreen();
  NoticeExtraction();
  std::uint8_t self_extracting = 0;
  std::string failure_text;
  if (!ExtractArchive(archive_path, SentUnpackNotice, RunProgram, ClearStatusLine, DrawStatusLine,
                      self_extracting, failure_text)) {
    platform::WriteLn();
    // An archive stopped for its size has been removed again; the caller hears why.
    Line(failure_text == kTooLargeText ? kTooLargeText : "Duh! I don't know that kind of file!");
    return false;
  }
  // Keys typed while the un-archiver ran are not answers to anything that follows.
  platform::DiscardWaitingKeys();

  if (!StillOnline()) return false;
  CallerClearScreen();
  ListArchive();
  if (!StillOnline()) return false;
  platform::WriteLn();
  // No test of the caller after this first offer: a caller gone here leaves the earlier Yes in the
  // answer, which lists the archive once before the loop notices.
  OfferMenu(answer);
  return true;
}

}  // namespace

std::array<std::uint16_t, 3> PasswordCodeOf(const std::string& text) {
  std::array<std::uint16_t, 3> sums{};
  std::size_t slot = 0;
  for (const char c : UpperCase(text)) {
    sums[slot] = static_cast<std::uint16_t>(sums[slot] + static_cast<unsigned char>(c));
    // An even sum passes the next character to the next slot; an odd one keeps it here.
    if (sums[slot] % 2 == 0) slot = (slot + 1) % sums.size();
  }
  return sums;
}

void ShowMenuHelp() {
  struct HelpLine {
    const char* command;
    const char* description;
  };
  static constexpr HelpLine kHelp[] = {
      {"    List ", "List files in this Archive"},
      {"    Quit ", "Quit this Archive"},
      {"    Type ", "Type Text Files"},
      {"    Mark ", "Mark Files for Batch Download"},
      {"Download ", "Download Single File from Archive"},
  };
  platform::WriteLn();
  platform::WriteLn();
  DrawRule(50);
  platform::WriteLn();
  for (const HelpLine& line : kHelp) {
    CallerForeground(platform::kWhite);
    platform::Write(line.command);
    CallerForeground(platform::kLightGray);
    platform::Write(line.description);
    platform::WriteLn();
  }
  DrawRule(50);
  platform::WriteLn();
}

void VisitArchive(const std::string& file_name, const std::string& area_name) {
  const DoorState& door = Door();
  platform::WriteLn();
  Line("Please Wait.  Accessing File Data...");

  FileAreaRecord area;
  if (!FindArea(area_name, AreaIndex::kFileDir, area)) StopInconsistent("Error! -- Sub not found!");
  const std::int32_t record = FindFileEntry(file_name, area_name, area.area_data_path);
  if (record == 0) StopInconsistent("Error! -- Files not Consistent!");

  const std::string archive_path = area.file_path + file_name;
  // A name that no command line can carry as one argument would reach the un-archiver as
  // something else: the file cannot be offered.
  if (!platform::PassableQuoted(platform::ExpandPath(archive_path)) ||
      !FileExists(archive_path, platform::kAttrAnyFile)) {
    platform::WriteLn();
    Line("I'm Sorry, that file appears to be offline.");
    return;
  }

  HostFile file;
  HeaderBuffer lead;
  HeaderBuffer rest;
  OpenAreaFile(file, HostFileKind::kAreaData, area.area_data_path, area_name, lead, rest);
  FileEntry entry;
  ReadHostRecord(file, HostFileKind::kAreaData, record, entry.raw.data());
  CloseHostFile(file);
  DecodeFileEntry(entry);
  const std::uint8_t write_only = HeaderWriteOnly(lead, rest);

  const bool chief = door.user.user_name == kChiefName;
  if (!chief && write_only != 0) {
    platform::WriteLn();
    Line("This directory is write only, sorry.");
    return;
  }
  const bool has_password =
      entry.password_code[0] != 0 || entry.password_code[1] != 0 || entry.password_code[2] != 0;
  if (has_password && !chief && !PasswordAccepted(entry)) return;

  // A Yes runs the un-archiver on a pty: one is made ready while the caller decides.
  platform::ExpectRunOnScreen();
  std::uint8_t answer = 0;
  if (!ExtractAndOffer(archive_path, answer)) return;
  while (answer != kQuit) {
    switch (answer) {
      case kList: ListArchive(); break;
      case kType: ViewTextMember(); break;
      case kMark: MarkFiles(area); break;
      case kDownload: Download(area, false); break;
      case kHelp: ShowMenuHelp(); break;
      default: break;
    }
    if (!StillOnline()) return;
    OfferMenu(answer);
    if (!StillOnline()) return;
  }

  platform::WriteLn();
  platform::Write("Please wait while I clean up all the merde.. ");
  RemoveTree(kExtractDir);
  platform::Write(" .. Ahh much better...");
  platform::WriteLn();
}
