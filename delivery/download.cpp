// Sending members to the caller: optional re-compression, the download ratio, the protocol, the
// external transfer program, and the caller's statistics after a delivered transfer.
#include "delivery/download.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "archive/archiver_config.h"
#include "archive/runner.h"
#include "common/helpers.h"
#include "console/caller_colours.h"
#include "console/host_link.h"
#include "console/input.h"
#include "delivery/viewer.h"
#include "hostdata/host_files.h"
#include "platform/crt.h"
#include "platform/dirsearch.h"
#include "platform/exec.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "session/door.h"
#include "session/status_line.h"
#include "session/work_dirs.h"

namespace {

constexpr std::uint16_t kEveryEntryButDirectories = platform::kAttrAnyFile & ~platform::kAttrDirectory;

constexpr const char* kTransferPrograms[] = {"GSZ.COM", "GSZ.EXE", "DSZ.EXE", "DSZ.COM"};
constexpr const char kProtocolLetters[] = {'z', 'b', 'x'};

constexpr const char* kChoiceWords = "Yes No";
constexpr const char* kProtocolWords = "Zmodem Ymodem Xmodem Abort";
constexpr std::uint8_t kAbortChoice = 4;

constexpr const char* kDownloadPrompt = "File to Download: ";
constexpr const char* kNotFoundText = "File Not Found!";
constexpr const char* kCompressQuestion = "Should I compress the file(s) before you download them? ";
constexpr const char* kCreatingText = "PLEASE WAIT -- Creating ";
constexpr const char* kNewNameText = "New File Name is ";
constexpr const char* kProtocolPrompt = "Protocol? ";
constexpr const char* kNoProgramText = "GSZ or DSZ not found! Ack!";
constexpr const char* kUpdatingText = "Updating Status... ";
constexpr const char* kRatioText = "Picking that file would overrun your ratio";

// The host's 32-bit counters wrap as they did on DOS; a record near the top never makes the door
// compute past what an int32 holds.
std::int32_t AddWrapping(std::int32_t counter, std::int32_t amount) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + static_cast<std::uint32_t>(amount));
}

// Adds one delivered download to the caller's record. The record is read again first, so that what
// another node wrote to it meanwhile is kept; the door's own copy takes the same counters.
void CountDownload(const std::string& sent_pattern) {
  DoorState& door = Door();
  // The kilobytes sent, in 64 bits; the 32-bit counter takes them modulo 2^32, as it wraps.
  const std::int32_t added_k =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(TotalSize(sent_pattern) / 1024 & 0xFFFFFFFFu));
  UserRecord fresh;
  ReadUser(door.config.caller_user_number, fresh);
  fresh.downloads = AddWrapping(fresh.downloads, 1);
  fresh.downloaded_k = AddWrapping(fresh.downloaded_k, added_k);
  WriteUser(door.config.caller_user_number, fresh);
  door.user.downloads = fresh.downloads;
  door.user.downloaded_k = fresh.downloaded_k;
}

// Runs the transfer program with the screen and keyboard handed over.
platform::ExecResult RunTransfer(const std::string& program, const std::string& command_line) {
  SwapScreenHooks();
  const platform::ExecResult result = platform::RunExternal(program, command_line);
  SwapScreenHooks();
  return result;
}

}  // namespace

std::string LongToText(std::int32_t value) { return std::to_string(value); }

std::string ByteToText(std::uint8_t value) { return std::to_string(static_cast<unsigned>(value)); }

std::int32_t SecondsNow() {
  const ClockTime now = TimeNow();
  return SecondsOf(now.hour, now.minute, now.second);
}

std::string DirOf(const std::string& path) {
  const std::size_t backslash = path.rfind('\\');
  if (backslash != std::string::npos) return path.substr(0, backslash + 1);
  const std::size_t colon = path.rfind(':');
  if (colon != std::string::npos) return path.substr(0, colon + 1);
  return {};
}

std::uint64_t TotalSize(const std::string& pattern) {
  std::uint64_t total = 0;
  MemberSearch members;
  while (NextMember(members, pattern)) total += members.entry.full_size;
  return total;
}

void DeleteFiles(const std::string& pattern) {
  const std::string directory = DirOf(pattern);
  platform::DirSearch search;
  platform::SearchRec entry;
  for (int error = platform::FindFirst(pattern, kEveryEntryButDirectories, search, entry); error == 0;
       error = platform::FindNext(search, entry)) {
    platform::EraseFile(directory + entry.name);
  }
}

bool RatioAllows(const std::string& send_pattern, const FileAreaRecord& area) {
  const std::uint64_t size = TotalSize(send_pattern);
  const DoorState& door = Door();
  if (door.config.caller.remote_caller == 0) return true;
  if (door.user.file_level == 255) return true;
  const std::int64_t divisor = door.user.uploaded_k == 0 ? 1 : door.user.uploaded_k;
  if (door.user.ratio == 0) return true;
  // 64 bits throughout, so that a large file or a heavy cost factor cannot wrap the quotient into
  // an allowance; with values that fit 32 bits the result is the same.
  const std::int64_t weight = static_cast<std::int16_t>(area.cost_factor / 10);
  // No file is 2^48 bytes; held below that, the product cannot overflow.
  const std::int64_t bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(size, std::uint64_t{1} << 48));
  const std::int64_t quotient = (weight * bytes / 1024 + door.user.downloaded_k) / divisor;
  if (quotient > static_cast<std::int64_t>(door.user.ratio)) {
    platform::WriteLn();
    CallerForeground(door.config.emphasis_colour);
    platform::WriteLn(kRatioText);
    return false;
  }
  return true;
}

void Download(FileAreaRecord area, bool batch) {
  const std::string batch_pattern = InWorkDir(kDownloadDir, kEveryName);
  platform::WriteLn();
  std::string base_name;  // of the re-compressed archive, while there is one
  std::string member;
  if (!batch) {
    platform::WriteLn();
    platform::Write(kDownloadPrompt);
    member = PickMember();
    if (!StillOnline()) return;
    if (member.empty() || !FileExists(InWorkDir(kExtractDir, member), platform::kAttrAnyFile)) {
      platform::WriteLn(kNotFoundText);
      return;
    }
  } else if (!FileExists(batch_pattern, platform::kAttrAnyFile) ||
             !FileExists(batch_pattern, kEveryEntryButDirectories)) {
    return;
  }

  platform::WriteLn();
  // These two colours are set for every caller, as the prompts always were.
  platform::TextColor(platform::kLightGray);
  platform::Write(kCompressQuestion);
  std::uint8_t answer = 0;
  ChoiceBar(2, kChoiceWords, answer);
  if (!StillOnline()) return;
  if (answer == 1) {
    platform::WriteLn();
    platform::TextColor(platform::kCyan);
    base_name = LongToText(SecondsNow());
    const std::string extension = GetPackerExtension();
    platform::WriteLn(kCreatingText + base_name + "." + extension);
    const std::string source = batch ? batch_pattern : InWorkDir(kExtractDir, member);
    std::string failure_text;
    if (!RunPacker(InWorkDir(kExtractDir, base_name), source, RunProgram, ClearStatusLine, DrawStatusLine,
                   failure_text)) {
      platform::WriteLn(failure_text);
      return;
    }
    CallerClearScreen();
    member = base_name + "." + extension;
    platform::WriteLn(kNewNameText + member);
    batch = false;
  } else {
    platform::WriteLn();
  }
  platform::WriteLn();

  const std::string member_path = InWorkDir(kExtractDir, member);
  const std::string send_pattern = batch ? batch_pattern : member_path;
  if (RatioAllows(send_pattern, area)) {
    platform::Write(kProtocolPrompt);
    std::uint8_t protocol = 0;
    ChoiceBar(4, kProtocolWords, protocol);
    if (!StillOnline()) return;
    platform::WriteLn();
    if (protocol < 1 || protocol >= kAbortChoice) {
      if (!base_name.empty()) DeleteFiles(member_path);
      return;
    }
    const char letter = kProtocolLetters[protocol - 1];

    std::string program;
    for (const char* name : kTransferPrograms) {
      program = FindOnPath(name);
      if (!program.empty()) break;
    }
    if (program.empty()) {
      platform::WriteLn();
      platform::WriteLn(kNoProgramText);
      platform::Halt(1);
    }

    const std::string sent_pattern = send_pattern;
    const std::string command_line = "port " + ByteToText(Door().config.caller.com_port) + " s" +
                                     letter + " " + send_pattern;
    platform::WriteLn(program + " " + command_line);
    if (Door().config.caller.remote_caller != 0) {
      const platform::ExecResult result = RunTransfer(program, command_line);
      if (!result.started) {
        // It delivered nothing: the caller hears why, as from the runner, and nothing is counted.
        ReportNotStarted(program, result.status);
        if (!base_name.empty()) DeleteFiles(member_path);
        return;
      }
      // One ended by a signal (a hang-up, say) has a low byte of 0 that does not mean success.
      const bool delivered = result.status == 0;
      platform::DiscardWaitingKeys();
      CallerClearScreen();
      if (delivered) {
        platform::Write(kUpdatingText);
        CountDownload(sent_pattern);
      }
    }
  }
  if (!base_name.empty()) DeleteFiles(member_path);
}
