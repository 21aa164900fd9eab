// File-area lookup and search over the host's trees.
#pragma once

#include <cstdint>
#include <string>

#include "hostdata/records.h"

enum class SearchResult : std::uint8_t { kSearchAborted = 0, kSearchFound = 1, kSearchNoMatch = 2 };

// Callbacks of the door: 0 accept, 1 skip, 2 abort (any other answer counts as skip).
using ConfirmMatchFn = std::uint8_t (*)(const std::string& file_name);
using ScanProgressFn = void (*)(const std::string& area_name);

enum class AreaIndex { kFileDir, kSubBoard };

// 0 equal, 1 the first sorts after the second, 2 the first sorts before (after upper-casing both).
int CompareNames(const std::string& a, const std::string& b);

bool FindArea(const std::string& name, AreaIndex index, FileAreaRecord& area);
std::int32_t FindFileEntry(const std::string& file_name, const std::string& area_name,
                           const std::string& data_path);

SearchResult SearchFileAreas(const std::string& request, const std::string& current_area,
                             ConfirmMatchFn confirm, ScanProgressFn progress,
                             std::string& found_area, std::string& found_name,
                             std::int32_t& found_record, AccessBlock access);
