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

}  // namespace platform
