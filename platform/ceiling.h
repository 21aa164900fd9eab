// How much a program the door runs may write, so that no archive can fill the host's disk.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The default ceiling: 1 GiB or half the free space, whichever is smaller.
inline constexpr std::uint64_t kDefaultWriteLimit = std::uint64_t{1} << 30;
// The file system counts as nearly full below 64 MiB or a twentieth of its size, whichever is
// smaller, free.
inline constexpr std::uint64_t kFullFloor = std::uint64_t{64} << 20;

// One run watched: the file system of a directory, what it had free when the run began.
struct WriteCeiling {
  std::string host_dir;
  // Free space the run is measured from: at its start, raised by what other writers on the file
  // system were found to have taken meanwhile.
  mutable std::uint64_t free_at_start = 0;
  mutable std::uint64_t free_last = 0;        // free space at the last measurement
  mutable std::uint64_t freed_meanwhile = 0;  // space freed since free_at_start was set
  std::uint64_t limit = 0;  // bytes the run may write
  std::uint64_t floor = 0;  // free bytes that must stay
  std::int64_t started_s = 0, started_ns = 0;  // when the run began (a file changed since is its)
};

// Starts a watch on the file system that holds `host_dir` ("" for the current directory); the
// limit is ORVANE_EXTRACT_LIMIT when set, else the default. False when the file system cannot be
// examined (then nothing is watched).
bool StartWriteCeiling(const std::string& host_dir, WriteCeiling& ceiling);

// True once the run has written more than the limit, or the file system is nearly full. The cheap
// measure is the space the file system lost since the start; only when that passes the limit are
// the files below the directory that were made or changed since the start added up, so that what
// other writers on the file system took does not count.
bool CeilingReached(const WriteCeiling& ceiling);

// True when `bytes` more can be written into the directory (a DOS path) and the file system still
// not be nearly full, nor lose more than the limit: the door's own copies ask before they write.
bool RoomToWrite(const std::string& dos_dir, std::uint64_t bytes);

}  // namespace platform
