// File attributes: the read-only attribute is the owner's write permission.
#include <sys/stat.h>

#include <string>

#include "platform/dirs.h"
#include "platform/paths.h"

namespace platform {

void MakeWritable(const std::string& dos_path) {
  std::string host_path;
  int dos_error = 0;
  if (!ToHostPath(dos_path, host_path, dos_error)) return;
  struct stat info {};
  if (lstat(host_path.c_str(), &info) != 0) return;
  mode_t wanted = info.st_mode & 07777;
  if (S_ISDIR(info.st_mode)) {
    wanted |= S_IRWXU;
  } else if (S_ISREG(info.st_mode)) {
    wanted |= S_IRUSR | S_IWUSR;
  } else {
    return;  // links, devices, FIFOs: nothing to make writable, and a link is never followed
  }
  if (wanted != (info.st_mode & 07777)) chmod(host_path.c_str(), wanted);
}

}  // namespace platform
