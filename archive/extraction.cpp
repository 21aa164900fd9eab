// Recognising an archive by its first bytes and unpacking it into the extraction directory.
#include "archive/extraction.h"

#include <cstddef>

#include "common/helpers.h"
#include "platform/crt.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sweep.h"
#include "session/work_dirs.h"

namespace {

constexpr const char* kUnknownFormatText = "Unknown Format";
constexpr const char* kNoUnarchiverText = "Can't Find UN-ARCHIVER for: ";
constexpr const char* kAllMembers = " *.*";

// Only the first bytes decide the format, whatever the archive's size; a shorter file leaves
// zeros in the positions past its end.
ArchiveHeader ReadHeader(const std::string& archive_path) {
  ArchiveHeader header{};
  // Read access is all recognition needs, so an archive on a read-only area (a CD-ROM) is still
  // recognised.
  std::size_t got = 0;
  platform::FileHandle file = platform::OpenExistingReadingHead(archive_path, platform::kOpenReadOnlyDenyNone,
                                                                header.data(), header.size(), got);
  platform::CloseFile(file);
  return header;
}

// Quoted, the archive's path stays one argument even with blanks in a host directory, and its
// characters are never taken for wildcards to expand.
std::string AsArgument(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

bool MatchSignature(const ArchiverEntry& entry, const ArchiveHeader& header) {
  for (std::size_t n = 0; n < header.size(); ++n) {
    const SignaturePosition& position = entry.signature[n];
    if (position.used == 1 && position.value != header[n]) return false;
  }
  return true;
}

bool FindArchiver(const ArchiveHeader& header, ArchiverMatch& match) {
  bool found = false;
  // No early stop: when several lines recognise the archive, the latest one wins.
  for (const ArchiverEntry* entry = ArchiverList().first; entry != nullptr; entry = entry->next) {
    if (!MatchSignature(*entry, header)) continue;
    match.program = entry->program;
    match.parameters = entry->parameters;
    match.extension = entry->extension;
    match.self_extracting = entry->self_extracting;
    found = true;
  }
  return found;
}

void UnpackNotice(const std::string& extension) {
  platform::WriteLn();
  platform::WriteLn("Un-" + extension + "ing File, Please Wait ... ");
  platform::WriteLn();
}

bool ExtractArchive(const std::string& archive_path, UnpackNoticeFn notice, ProgramRunnerFn runner,
                    RunHookFn before, RunHookFn after, std::uint8_t& self_extracting,
                    std::string& failure_text) {
  failure_text.clear();
  const ArchiveHeader header = ReadHeader(archive_path);
  self_extracting = 0;

  ArchiverMatch match;
  const bool found = FindArchiver(header, match);
  if (found) self_extracting = match.self_extracting;
  if (!found || match.program.empty()) {
    failure_text = kUnknownFormatText;
    return false;
  }

  const std::string program = FindOnPath(match.program);
  if (program.empty()) {
    failure_text = kNoUnarchiverText + match.extension;
    return false;
  }

  notice(match.extension);

  // The un-archiver runs inside the extraction directory, so every path it is given is made full
  // first: one found in the door's own directory, or an archive named relative to it, would
  // otherwise be looked for inside the extraction directory. A full path also never begins with
  // '-', so no archive name is taken for an option.
  const std::string program_path = platform::ExpandPath(program);
  const std::string full_archive_path = platform::ExpandPath(archive_path);
  const std::string extract_dir = platform::ExpandPath(kExtractDir);
  platform::MakeDirectory(extract_dir);
  platform::ChangeDirectory(extract_dir);

  before();
  const std::string command_line = match.parameters + " " + AsArgument(full_archive_path) + kAllMembers;
  const std::uint16_t status = runner(program_path, command_line);
  if (status == kStoppedAtCeilingStatus) {
    // What it wrote so far is no archive to show: it goes, and the visit ends here.
    after();
    platform::ChangeDirectory("..");
    RemoveTree(kExtractDir);
    failure_text = kTooLargeText;
    return false;
  }
  // Links, FIFOs and closed-off members an un-archiver may leave are dealt with before anything
  // else looks at the directory.
  platform::MakeExtractionSafe(extract_dir);
  after();

  platform::ChangeDirectory("..");
  return true;
}
