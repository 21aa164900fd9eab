// Shared inside the platform layer: turning a failed POSIX call into the DOS run-time error that
// names it, raised at the address of the door's call that failed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace platform {

// The address the door called a platform function from. Used at the top of a public function so
// that a failure deep inside the layer is reported at the door's call, which is what addr2line
// should point at.
#define ORVANE_CALLER_ADDRESS() \
  (reinterpret_cast<std::uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0))))

// As DosErrorFromErrno, and ENOENT becomes "path not found" (3) when a directory leading to
// `host_path` is missing rather than the last name.
int DosErrorForPath(int err, FileOp op, const std::string& host_path);

// Raises the pending directory-removal error, if any, at `caller`.
void RaisePendingIoErrorAt(std::uintptr_t caller);

// The host path exactly as the DOS path is written (drive map, separators, '.' and '..'), without
// looking at the disk: what ToHostPath gives whenever that path exists. False with dos_error for
// an unmapped drive.
bool ExactHostPath(const std::string& dos_path, std::string& host_path, int& dos_error);

// Converts a DOS path; on failure raises the conversion's error at `caller`.
std::string HostPathOrRaiseAt(const std::string& dos_path, std::uintptr_t caller);

}  // namespace platform
