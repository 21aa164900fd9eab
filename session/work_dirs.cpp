// Removing the work directories and whatever an un-archiver left in them.
#include "session/work_dirs.h"

#include "common/helpers.h"
#include "console/caller_colours.h"
#include "platform/crt.h"
#include "platform/dirsearch.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/tree.h"

namespace {

constexpr const char* kMovedAsideText = "Could not remove all of it; moved aside as ";

// "TEMP$$.$$" for ".\TEMP$$.$$": the same directory, named as programs are given it.
std::string WithoutDotPrefix(std::string path) {
  if (path.rfind(".\\", 0) == 0) path.erase(0, 2);
  return path;
}

}  // namespace

// Every name an un-archiver can make goes, at any depth, also those no directory search shows. What
// still cannot go (a fault of the file system) is moved aside once and named, so that it stops
// neither the rest of this visit nor any later start; only when even that fails does the door stop
// with the error.
void RemoveTree(const std::string& path) {
  const std::string relative = WithoutDotPrefix(path);
  const int error = platform::RemoveWholeTree(relative);
  if (error == 0) return;
  std::string moved_to;
  if (!platform::MoveAside(relative, moved_to)) platform::RaiseRunError(error);
  platform::WriteLn();
  platform::Write(kMovedAsideText + moved_to.substr(moved_to.rfind('/') + 1));
  platform::WriteLn();
}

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
  CallerForeground(platform::kLightRed);
  platform::WriteLn();
  // The DOS form on a mapped drive comes upper-cased already; a Linux path is shown as it is.
  platform::Write("Wait while I clean up " + platform::ExpandPath(path));
  // A leftover may come from an un-archiver that never finished, before its links and locked
  // entries were dealt with: the removal follows no link and gives itself the rights it needs.
  RemoveTree(path);
  platform::Write(" . . . Ok better.");
  platform::WriteLn();
}
