// Removing the work directories and whatever an un-archiver left in them.
#include "session/work_dirs.h"

#include "common/helpers.h"
#include "platform/crt.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sweep.h"
#include "session/caller_colours.h"

namespace {

// An un-archiver may leave hidden, system and read-only entries; every one of them must go, or a
// single archive would leave a directory behind that stops every later extraction.
constexpr std::uint16_t kEveryFile = platform::kAttrReadOnly | platform::kAttrHidden |
                                     platform::kAttrSystem | platform::kAttrVolumeId |
                                     platform::kAttrArchive;
constexpr std::uint16_t kEveryDirectory =
    platform::kAttrDirectory | platform::kAttrHidden | platform::kAttrSystem;

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

// "TEMP$$.$$" for ".\TEMP$$.$$": the same directory, named as programs are given it.
std::string WithoutDotPrefix(std::string path) {
  if (path.rfind(".\\", 0) == 0) path.erase(0, 2);
  return path;
}

// Erases every entry of the directory that is not itself a directory, in the search's order.
void EraseFiles(const std::string& path, const TreeOps& ops) {
  // A directory left without write or search permission could be neither listed nor emptied.
  ops.make_writable(path);
  platform::DirSearch search;
  platform::SearchRec rec;
  for (int err = ops.find_first(path + "\\*.*", kEveryFile, search, rec); err == 0;
       err = ops.find_next(search, rec)) {
    if ((rec.attr & platform::kAttrDirectory) != 0 || IsDotEntry(rec.name)) continue;
    const std::string name = path + "\\" + rec.name;
    if ((rec.attr & platform::kAttrReadOnly) != 0) ops.make_writable(name);
    ops.erase_file(name);
  }
}

void RemoveTreeFrom(const std::string& path, const TreeOps& ops) {
  EraseFiles(path, ops);
  platform::DirSearch search;
  platform::SearchRec rec;
  for (int err = ops.find_first(path + "\\*.*", kEveryDirectory, search, rec); err == 0;
       err = ops.find_next(search, rec)) {
    if ((rec.attr & platform::kAttrDirectory) == 0 || IsDotEntry(rec.name)) continue;
    const std::string sub = path + "\\" + rec.name;
    EraseFiles(sub, ops);
    RemoveTreeFrom(sub, ops);
  }
  // Each directory is removed by the call that emptied it; a failure stays pending.
  ops.remove_directory(path);
}

}  // namespace

const TreeOps& PlatformTreeOps() {
  static const TreeOps ops{platform::FindFirst, platform::FindNext, platform::MakeWritable,
                           platform::EraseFile, platform::RemoveDirectoryDeferred};
  return ops;
}

void RemoveTreeWith(const std::string& path, const TreeOps& ops) { RemoveTreeFrom(WithoutDotPrefix(path), ops); }

void RemoveTree(const std::string& path) { RemoveTreeWith(path, PlatformTreeOps()); }

std::string InWorkDir(const char* work_dir, const std::string& name) {
  return WithoutDotPrefix(work_dir) + "\\" + name;
}

bool NextMember(MemberSearch& members, const std::string& pattern) {
  int error = 0;
  if (!members.started) {
    members.started = true;
    error = platform::FindFirst(pattern, platform::kAttrAnyFile, members.search, members.entry);
  } else {
    error = platform::FindNext(members.search, members.entry);
  }
  while (error == 0 && !members.entry.name.empty() && members.entry.name[0] == '.') {
    error = platform::FindNext(members.search, members.entry);
  }
  return error == 0;
}

void CleanWorkDir(const std::string& path) {
  if (!FileExists(path, platform::kAttrAnyFile)) return;
  CallerForeground(12);
  platform::WriteLn();
  platform::Write("Wait while I clean up " + UpperCase(platform::ExpandPath(path)));
  // A leftover may come from an un-archiver that never finished, before its links and locked
  // entries were dealt with; the removal must neither follow a link out of the directory nor stop
  // at an entry it may not touch.
  if (IsDirectory(path)) platform::MakeExtractionSafe(path);
  RemoveTree(path);
  platform::Write(" . . . Ok better.");
  platform::WriteLn();
}
