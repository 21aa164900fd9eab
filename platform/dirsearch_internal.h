// Shared inside the platform layer: the search of one host directory that FindFirst and the
// expansion of program arguments are built on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dirsearch.h"

namespace platform {

// Searches one host directory ("" for the current one) for names matching the DOS pattern whose
// attributes the mask allows, in the search order. Returns 0, kDosPathNotFound (no such directory),
// kDosAccessDenied (not readable) or kDosNoMoreFiles (nothing matched). With `name_matched`, it
// also tells whether any name matched the pattern, whatever its attributes.
int SearchHostDirectory(const std::string& host_dir, const std::string& name_pattern, std::uint16_t attr_mask,
                        bool with_dot_entries, std::vector<SearchRec>& found, bool* name_matched = nullptr);

}  // namespace platform
