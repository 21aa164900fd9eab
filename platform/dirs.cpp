// Making, changing and removing directories.
#include "platform/dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/caller_address.h"
#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/paths_internal.h"
#include "platform/runtime.h"

namespace platform {
namespace {


// DOS refuses to remove the current directory; Linux would remove it when it is empty.
bool IsCurrentDirectory(const std::string& host_path) {
  struct stat target {}, current {};
  return stat(host_path.c_str(), &target) == 0 && stat(".", &current) == 0 &&
         target.st_dev == current.st_dev && target.st_ino == current.st_ino;
}

// 0 when the directory was removed, else the DOS error.
int TryRemoveDirectory(const std::string& dos_path) {
  std::string host_path;
  int error = 0;
  if (!ToHostPath(dos_path, host_path, error)) return error;
  if (IsCurrentDirectory(host_path)) return kDosCannotRemoveCurrentDirectory;
  if (rmdir(host_path.c_str()) == 0) return 0;
  if (errno == EINVAL) return kDosCannotRemoveCurrentDirectory;  // "." as the last component
  if (errno == ENOENT) return kDosPathNotFound;
  return DosErrorFromErrno(errno, FileOp::kDirectory);
}

}  // namespace

__attribute__((noinline)) void MakeDirectory(const std::string& dos_path) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  const std::string host_path = HostPathOrRaiseAt(dos_path, caller);
  if (mkdir(host_path.c_str(), 0777) != 0) RaiseRunErrorAt(DosErrorFromErrno(errno, FileOp::kDirectory), caller);
}

__attribute__((noinline)) void ChangeDirectory(const std::string& dos_path) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  const std::string host_path = HostPathOrRaiseAt(dos_path, caller);
  if (chdir(host_path.c_str()) != 0) RaiseRunErrorAt(DosErrorFromErrno(errno, FileOp::kDirectory), caller);
}

__attribute__((noinline)) void RemoveDirectory(const std::string& dos_path) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  const int error = TryRemoveDirectory(dos_path);
  if (error != 0) RaiseRunErrorAt(error, caller);
}

void RemoveDirectoryDeferred(const std::string& dos_path) {
  // While an error is pending the Pascal run-time skipped further input/output, so the first
  // failure is the one that is reported.
  if (PendingIoError() != 0) return;
  const int error = TryRemoveDirectory(dos_path);
  if (error != 0) SetPendingIoError(error);
}

}  // namespace platform
