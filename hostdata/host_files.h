// The host's data files: kinds, record positions, opening with the shared open mode, the
// configuration record (kept open) and the caller's user record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostdata/records.h"
#include "platform/files.h"

enum class HostFileKind : std::uint8_t {
  kUser = 0, kSubBoard = 1, kFileDir = 2, kMessageBase = 3, kHeaders = 4, kMessages = 5,
  kAreaData = 6, kQuotes = 7,
};

struct HostFileKindInfo {
  const char* name;     // the fixed name (kinds 0, 1, 2, 7) or the extension (kinds 3 to 6)
  std::uint32_t record_size;
  std::uint32_t header_size;
};
const HostFileKindInfo& KindInfo(HostFileKind kind);

// (n - 1) * record size + header size, in 64 bits: a record number far past the end never wraps
// onto a record near the start of the file, as the host's 32-bit arithmetic did.
std::int64_t RecordPosition(HostFileKind kind, std::int32_t n);

// The open mode of every record and raw-byte open; set by the start-up step.
std::uint8_t& SharedOpenMode();
void HostDataStartup();

// Pages of a host file read while it is open. A walk reads one record at a time, often the same
// one again, and a read of the disk for each would cost system calls per node. Pages live only
// from the open to the close (nothing is kept between operations) and any write through the same
// file drops them. A descent reads single pages (two for a record across a page's end); once a
// walk reads widely or has missed many pages, pages are read in runs. The slots' memory is
// page-aligned (the kernel copies a read into an aligned page fastest), is never filled in advance
// (a slot costs memory only once a page is read into it) and goes back to the system when the
// file closes.
inline constexpr std::size_t kHostPageSize = 4096;
inline constexpr std::size_t kHostPageSlots = 256;  // direct-mapped: page p lives in slot p % 256
inline constexpr std::size_t kHostPageRun = 16;  // divides kHostPageSlots
inline constexpr std::size_t kHostHeadPages = 2;  // read with the header; divides kHostPageRun
inline constexpr std::size_t kHostSlotBytes = kHostPageSlots * kHostPageSize;
struct HostSlotRelease {
  void operator()(std::uint8_t* bytes) const { platform::ReleasePages(bytes, kHostSlotBytes); }
};
struct HostPageCache {
  std::array<std::int64_t, kHostPageSlots> page{};     // the page each slot holds; -1 none
  std::array<std::uint16_t, kHostPageSlots> length{};  // bytes of that page the file holds
  std::unique_ptr<std::uint8_t[], HostSlotRelease> bytes;  // the slots' bytes; none before a read
  std::int64_t known_end = 0;  // the file holds at least this many bytes (pages read so far)
  std::uint32_t misses = 0;
  bool wide = false;  // the walk ahead reads a whole subtree: pages in runs from the start
  // The reads since every slot was last marked empty (first slot, pages), so that the next open
  // marks only those again; more than fit: all of them.
  std::array<std::uint16_t, 8> read_slot{};
  std::array<std::uint8_t, 8> read_count{};
  std::uint8_t reads = 0;
  bool emptied = false;
};

struct HostFile {
  platform::FileHandle handle;
  HostFileKind kind = HostFileKind::kUser;
  HostPageCache pages;
};

// Header buffers: the first 12 bytes, and the rest of the header.
using HeaderBuffer = std::vector<std::uint8_t>;

void OpenHostFile(HostFile& file, HostFileKind kind, HeaderBuffer& lead, HeaderBuffer& rest);
// With `kept`, files opened one after the other in the same directory are opened from it while it
// is kept open (see platform::KeptDirectory).
void OpenAreaFile(HostFile& file, HostFileKind kind, const std::string& directory,
                  const std::string& base_name, HeaderBuffer& lead, HeaderBuffer& rest,
                  platform::KeptDirectory* kept = nullptr);
void ReadHostRecord(HostFile& file, HostFileKind kind, std::int32_t n, std::uint8_t* buffer);
// Record n's bytes where they lie: in the file's pages when the record lies inside one page, else
// copied into `scratch` (a record's size). Valid until the file is read, written or closed again.
const std::uint8_t* PeekHostRecord(HostFile& file, HostFileKind kind, std::int32_t n, std::uint8_t* scratch);
void WriteHostRecord(HostFile& file, HostFileKind kind, std::int32_t n, const std::uint8_t* buffer);
void CloseHostFile(HostFile& file);

// Tells the file that the walk ahead reads widely (a whole subtree), so pages come in runs.
void ExpectWideReads(HostFile& file);

// How many whole records an open host file holds; a tree walk that visits more nodes than this
// has met a cycle.
std::int32_t HostRecordCount(HostFile& file);
// The records the file is known to hold from the pages read so far, without asking the disk: at
// most HostRecordCount.
std::int32_t KnownRecordCount(const HostFile& file);

// Header fields of the area index and of an area data file, as offsets in the whole header.
inline constexpr std::size_t kTreeHeaderRootOffset = 12;
inline constexpr std::size_t kAreaHeaderWriteOnlyOffset = 147;
// The tree's root from a header read in its two pieces.
std::int32_t HeaderRoot(const HeaderBuffer& lead, const HeaderBuffer& rest);
// An area data file's write-only byte from its header (nonzero: nobody but the sysop may open its
// files); 0 when the header is too short to hold it.
std::uint8_t HeaderWriteOnly(const HeaderBuffer& lead, const HeaderBuffer& rest);

// CONFIG.SL2 in the current directory; stays open from ReadConfig to CloseConfig.
void ReadConfig(ConfigRecord& config);
void WriteConfig(ConfigRecord& config);
void CloseConfig();

// DataPath comes from the configuration record read by ReadConfig.
void ReadUser(std::int32_t n, UserRecord& user);
void WriteUser(std::int32_t n, UserRecord& user);
