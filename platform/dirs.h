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

// Clears the read-only attribute: a file becomes readable and writable by the door, a directory
// also searchable, so that it can be emptied and removed. Does nothing for a name that does not
// exist or is a symbolic link (never followed); never fails.
void MakeWritable(const std::string& dos_path);

}  // namespace platform
