// How much a program the door runs may write.
//
// What a run wrote is first measured as the space its file system lost since the run began (one
// statvfs, cheap enough to ask many times a second), so that any number of members, of any size,
// counts. Other writers on the same file system (another node, an upload) take space too; so once
// that measure passes the limit, the files below the directory whose status changed since the run
// began (a change time no program can set back) are added up, and only when they pass it is the
// run stopped; otherwise the others' share is taken off the measure. Space others free meanwhile
// would hide the run's writes from that measure, so once it adds up to half the limit the run's
// files are counted the same way. A single file is held to the limit by the kernel as well
// (RLIMIT_FSIZE in the child, see exec.cpp).
#include "platform/ceiling.h"

#include <ftw.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>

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

// The bytes of the files below the current directory made or changed since the run began; links are
// not followed and other file systems not entered.
struct Since {
  std::int64_t s = 0, ns = 0;
  std::uint64_t bytes = 0;
};
Since& Counting() {
  static Since since;
  return since;
}

int CountChanged(const char*, const struct stat* st, int type, struct FTW*) {
  Since& since = Counting();
  if (type == FTW_F && S_ISREG(st->st_mode) &&
      (st->st_ctim.tv_sec > since.s || (st->st_ctim.tv_sec == since.s && st->st_ctim.tv_nsec >= since.ns))) {
    since.bytes += static_cast<std::uint64_t>(st->st_blocks) * 512;
  }
  return 0;
}

std::uint64_t WrittenSince(const WriteCeiling& ceiling) {
  Counting() = Since{ceiling.started_s, ceiling.started_ns, 0};
  nftw(ceiling.host_dir.empty() ? "." : ceiling.host_dir.c_str(), CountChanged, 16, FTW_PHYS | FTW_MOUNT);
  return Counting().bytes;
}

}  // namespace

bool StartWriteCeiling(const std::string& host_dir, WriteCeiling& ceiling) {
  Space space;
  if (!SpaceOf(host_dir, space)) return false;
  ceiling.host_dir = host_dir;
  ceiling.free_at_start = space.free;
  ceiling.free_last = space.free;
  ceiling.limit = LimitFor(space);
  ceiling.floor = FloorOf(space);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // File times come from the kernel's coarse clock, which may lag the fine one by a tick.
  ceiling.started_s = static_cast<std::int64_t>(now.tv_sec) - 1;
  ceiling.started_ns = now.tv_nsec;
  return true;
}

bool CeilingReached(const WriteCeiling& ceiling) {
  Space space;
  if (!SpaceOf(ceiling.host_dir, space)) return false;
  if (space.free < ceiling.floor) return true;
  // Space another process freed meanwhile hides what the run wrote from the file system's count
  // (once it adds up to half the limit, it could hide a run past the limit); so does space the run
  // lost to others beyond the limit: either way its own files are counted.
  if (space.free > ceiling.free_last) ceiling.freed_meanwhile += space.free - ceiling.free_last;
  ceiling.free_last = space.free;
  const bool freed_by_others = ceiling.freed_meanwhile > ceiling.limit / 2;
  const bool lost_past_limit =
      ceiling.free_at_start > space.free && ceiling.free_at_start - space.free > ceiling.limit;
  if (!lost_past_limit && !freed_by_others) return false;
  const std::uint64_t written = WrittenSince(ceiling);
  if (written > ceiling.limit) return true;
  // The rest of the change is other processes': measured from here on.
  ceiling.free_at_start = space.free + written;
  ceiling.freed_meanwhile = 0;
  return false;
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
