// How much a program the door runs may write.
//
// What a run wrote is measured as the space its file system lost since the run began (one statvfs,
// cheap enough to ask many times a second), so that any number of members, of any size, counts.
// Another writer on the same file system meanwhile counts too: the safe side. A single file is
// held to the limit by the kernel as well (RLIMIT_FSIZE in the child, see exec.cpp).
#include "platform/ceiling.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "platform/paths.h"
#include "platform/settings.h"

namespace platform {
namespace {

struct Space {
  std::uint64_t free = 0;
  std::uint64_t total = 0;
};

bool SpaceOf(const std::string& host_dir, Space& space) {
  struct statvfs info {};
  if (statvfs(host_dir.empty() ? "." : host_dir.c_str(), &info) != 0) return false;
  const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  space.free = static_cast<std::uint64_t>(info.f_bavail) * unit;
  space.total = static_cast<std::uint64_t>(info.f_blocks) * unit;
  return true;
}

std::uint64_t FloorOf(const Space& space) { return std::min(kFullFloor, space.total / 20); }

std::uint64_t LimitFor(const Space& space) {
  const std::uint64_t configured = CurrentSettings().extract_limit;
  return configured != 0 ? configured : std::min(kDefaultWriteLimit, space.free / 2);
}

}  // namespace

bool StartWriteCeiling(const std::string& host_dir, WriteCeiling& ceiling) {
  Space space;
  if (!SpaceOf(host_dir, space)) return false;
  ceiling.host_dir = host_dir;
  ceiling.free_at_start = space.free;
  ceiling.limit = LimitFor(space);
  ceiling.floor = FloorOf(space);
  return true;
}

bool CeilingReached(const WriteCeiling& ceiling) {
  Space space;
  if (!SpaceOf(ceiling.host_dir, space)) return false;
  if (space.free < ceiling.floor) return true;
  return ceiling.free_at_start > space.free && ceiling.free_at_start - space.free > ceiling.limit;
}

bool RoomToWrite(const std::string& dos_dir, std::uint64_t bytes) {
  std::string host_dir;
  int dos_error = 0;
  if (!ToHostPath(dos_dir, host_dir, dos_error)) return true;  // the write itself will say why
  Space space;
  if (!SpaceOf(host_dir, space)) return true;
  return bytes <= LimitFor(space) && space.free >= bytes && space.free - bytes >= FloorOf(space);
}

}  // namespace platform
