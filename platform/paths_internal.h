// Path helpers shared inside the platform layer.
#pragma once

#include <string>

namespace platform {

// Joins a host directory ("" for the current one) and a name.
std::string JoinHostPath(const std::string& directory, const std::string& name);
// "X:" at the start.
bool HasDrivePrefix(const std::string& path);
// The first name in name order in `directory` that equals `name` ignoring letter case.
bool FindNameIgnoringCase(const std::string& directory, const std::string& name, std::string& found);
// ToHostPath; with `strict` false a missing directory is kept as written instead of failing
// (an unmapped drive still fails).
bool ConvertDosPath(const std::string& dos_path, bool strict, std::string& host_path, int& dos_error);

}  // namespace platform

#include <cstdint>
#include <vector>

#include "platform/dirsearch.h"

namespace platform {

// Searches one host directory ("" for the current one) for names matching the DOS pattern whose
// attributes the mask allows, in the search order. Returns 0, kDosPathNotFound (no such directory),
// kDosAccessDenied (not readable) or kDosNoMoreFiles (nothing matched).
int SearchHostDirectory(const std::string& host_dir, const std::string& name_pattern, std::uint16_t attr_mask,
                        bool with_dot_entries, std::vector<SearchRec>& found);

}  // namespace platform
