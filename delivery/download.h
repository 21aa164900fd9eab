// Download and transfer: sending members to the caller, the download ratio, and the small helpers
// of the transfer.
#pragma once

#include <cstdint>
#include <string>

#include "hostdata/records.h"

void Download(FileAreaRecord area, bool batch);
bool RatioAllows(const std::string& send_pattern, const FileAreaRecord& area);
// The whole sizes of the entries, added in 64 bits: two members of 2 GiB are 4 GiB, not 0.
std::uint64_t TotalSize(const std::string& pattern);
void DeleteFiles(const std::string& pattern);
std::string DirOf(const std::string& path);
std::int32_t SecondsNow();
std::string LongToText(std::int32_t value);
std::string ByteToText(std::uint8_t value);
