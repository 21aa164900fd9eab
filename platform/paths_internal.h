// Path helpers shared inside the platform layer.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Joins a host directory ("" for the current one) and a name.
std::string JoinHostPath(const std::string& directory, const std::string& name);
// "X:" at the start.
bool HasDrivePrefix(const std::string& path);
// The first name in name order in `directory` that equals `name` ignoring letter case.
bool FindNameIgnoringCase(const std::string& directory, const std::string& name, std::string& found);
// The host path exactly as the DOS path is written (drive map, separators, '.' and '..'), without
// looking at the disk: what ToHostPath gives whenever that path exists. False with dos_error for
// an unmapped drive.
bool ExactHostPath(const std::string& dos_path, std::string& host_path, int& dos_error);
// Converts a DOS path; on failure raises the conversion's error at `caller`.
std::string HostPathOrRaiseAt(const std::string& dos_path, std::uintptr_t caller);
// ToHostPath; with `strict` false a missing directory is kept as written instead of failing
// (an unmapped drive still fails).
bool ConvertDosPath(const std::string& dos_path, bool strict, std::string& host_path, int& dos_error);

}  // namespace platform
