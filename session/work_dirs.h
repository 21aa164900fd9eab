// The work directories, below the door's current directory: their names, the members in them, the
// removal of a tree, and the clean-up of leftovers at start.
#pragma once

#include <string>

#include "platform/dirsearch.h"

// What the un-archiver unpacks, and the members marked for one batch download.
inline constexpr const char* kExtractDir = ".\\TEMP$$.$$";
inline constexpr const char* kDownloadDir = ".\\TEMP$$.DL";

// The wildcard of every name, with or without a dot.
inline constexpr const char* kEveryName = "*.*";

// A name inside a work directory as programs are given it and the caller sees it:
// InWorkDir(kExtractDir, "A.TXT") is "TEMP$$.$$\A.TXT".
std::string InWorkDir(const char* work_dir, const std::string& name);

// The entries a pattern names, of every attribute, in the search's order, the entries whose names
// begin with a dot left out (".", "..", and what an un-archiver hid):
//   MemberSearch members;
//   while (NextMember(members, pattern)) Use(members.entry);
struct MemberSearch {
  platform::DirSearch search;
  platform::SearchRec entry;
  bool started = false;
};
bool NextMember(MemberSearch& members, const std::string& pattern);

void CleanWorkDir(const std::string& path);
void RemoveTree(const std::string& path);
