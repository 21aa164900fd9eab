// Batch marking: each member is offered in turn, the marked ones are copied into the download
// directory and then sent together in one transfer.
#include "delivery/marking.h"

#include <cstdint>
#include <string>
#include <vector>

#include "common/helpers.h"
#include "console/caller_colours.h"
#include "console/input.h"
#include "delivery/download.h"
#include "delivery/text.h"
#include "platform/ceiling.h"
#include "platform/crt.h"
#include "platform/dirs.h"
#include "platform/dirsearch.h"
#include "platform/files.h"
#include "platform/letters.h"
#include "platform/runtime.h"
#include "session/door.h"
#include "session/work_dirs.h"

namespace {

constexpr std::size_t kCopyBufferSize = 16384;

constexpr const char* kMarkQuestion = "  Mark This File? (Y/N/Q)  ";
constexpr const char* kChosenText = "Chosen!";
constexpr const char* kAbortedText = "Aborted";
constexpr const char* kNotText = "NOT!";
constexpr const char* kDirectoryText = "A directory can't be marked.";
constexpr const char* kNoRoomText = "No disk space to copy it.";

void CloseQuietly(platform::FileHandle& file) {
  if (file.fd == -1) return;
  try {
    platform::CloseFile(file);
  } catch (const platform::RunError&) {
    // The error that is already on its way is the one the caller hears about.
  }
}

}  // namespace

void CopyFile(const std::string& source, const std::string& destination) {
  std::vector<std::uint8_t> buffer(kCopyBufferSize);
  // Read-only, deny none: the copy needs no write access, so a read-only member can be marked too.
  platform::FileHandle from = platform::OpenExisting(source, platform::kOpenReadOnlyDenyNone);
  platform::FileHandle to;
  try {
    to = platform::CreateFile(destination);
    const std::int64_t size = platform::FileSizeOf(from);
    for (std::int64_t block = 0; block < size / static_cast<std::int64_t>(kCopyBufferSize); ++block) {
      platform::ReadExact(from, buffer.data(), kCopyBufferSize);
      platform::WriteExact(to, buffer.data(), kCopyBufferSize);
    }
    const std::size_t rest = static_cast<std::size_t>(size % static_cast<std::int64_t>(kCopyBufferSize));
    if (rest > 0) {
      platform::ReadExact(from, buffer.data(), rest);
      platform::WriteExact(to, buffer.data(), rest);
    }
    buffer.clear();
    platform::CloseFile(from);
    platform::CloseFile(to);
  } catch (...) {
    CloseQuietly(from);
    CloseQuietly(to);
    throw;
  }
}

void MarkFiles(FileAreaRecord area) {
  platform::MakeDirectory(kDownloadDir);
  platform::WriteLn();
  platform::WriteLn();
  CallerForeground(platform::kLightGray);

  MemberSearch members;
  while (NextMember(members, InWorkDir(kExtractDir, kEveryName))) {
    const platform::SearchRec& entry = members.entry;
    CallerForeground(platform::kCyan);
    platform::Write(entry.name + Blanks(static_cast<int>(entry.name.size()), 13) + " ");
    CallerForeground(platform::kLightGray);
    platform::Write(RightAligned(std::to_string(entry.size), 6));
    CallerForeground(platform::kLightCyan);
    platform::Write(kMarkQuestion);
    const char key = platform::UpperCaseChar(platform::ReadKey());
    if (key == 'Q') {
      CallerForeground(platform::kMagenta);
      platform::WriteLn(kAbortedText);
      break;
    }
    if (key == 'Y' && (entry.attr & platform::kAttrDirectory) != 0) {
      // A directory has no bytes to copy; the caller hears why (short enough to end the offer's
      // line) and goes on with the next member.
      CallerForeground(platform::kMagenta);
      platform::WriteLn(kDirectoryText);
    } else if (key == 'Y' && !platform::RoomToWrite(kDownloadDir, entry.size)) {
      // The copy would leave the host's disk nearly full: the member is not marked.
      CallerForeground(platform::kMagenta);
      platform::WriteLn(kNoRoomText);
    } else if (key == 'Y') {
      CallerForeground(platform::kYellow);
      platform::WriteLn(kChosenText);
      CopyFile(InWorkDir(kExtractDir, entry.name), InWorkDir(kDownloadDir, entry.name));
    } else {
      CallerForeground(platform::kMagenta);
      platform::WriteLn(kNotText);
    }
    if (!StillOnline()) return;
  }
  platform::WriteLn();
  Download(area, true);
  RemoveTree(kDownloadDir);
}
