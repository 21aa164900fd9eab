// Make, change and remove directories. Failures raise the run-time error of the failure, except
// RemoveDirectoryDeferred, which leaves it pending (see runtime.h).
#pragma once

#include <string>

namespace platform {

void MakeDirectory(const std::string& dos_path);
void ChangeDirectory(const std::string& dos_path);
void RemoveDirectory(const std::string& dos_path);
// Pascal RmDir under {$I-} semantics of the DOS door: a failure stays pending and is raised by the
// next file erasure or console output.
void RemoveDirectoryDeferred(const std::string& dos_path);

// Makes every entry below the directory that is not a regular file or a directory go away, and
// every remaining entry readable and writable by the door (what extraction may leave).
void MakeExtractionSafe(const std::string& dos_path);

}  // namespace platform
