// The work directories: removal of a tree, and the clean-up of leftovers at start.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dirsearch.h"

void CleanWorkDir(const std::string& path);
void RemoveTree(const std::string& path);

// The directory operations a tree removal is made of; RemoveTree uses the platform's. Tests hand
// in their own to watch the order of the erasures and removals.
struct TreeOps {
  int (*find_first)(const std::string& dos_pattern, std::uint16_t attr_mask,
                    platform::DirSearch& search, platform::SearchRec& rec) = nullptr;
  int (*find_next)(platform::DirSearch& search, platform::SearchRec& rec) = nullptr;
  void (*make_writable)(const std::string& dos_path) = nullptr;
  void (*erase_file)(const std::string& dos_path) = nullptr;
  void (*remove_directory)(const std::string& dos_path) = nullptr;
};
const TreeOps& PlatformTreeOps();
void RemoveTreeWith(const std::string& path, const TreeOps& ops);
