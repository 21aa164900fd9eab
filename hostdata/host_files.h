// The host's data files: kinds, record positions, opening with the shared open mode, the
// configuration record (kept open) and the caller's user record.
#pragma once

#include <cstdint>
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

// (n - 1) * record size + header size, in 32 bits.
std::int32_t RecordPosition(HostFileKind kind, std::int32_t n);

// The open mode of every record and raw-byte open; set by the start-up step.
std::uint8_t& SharedOpenMode();
void HostDataStartup();

// Blocks of a host file read while it is open: a walk reads a record at a time, often the same
// one again, and a read of the disk for each would cost a system call per node. The blocks live
// only from the open to the close (nothing is kept between operations) and are dropped by any
// write through the same file.
inline constexpr std::size_t kHostBlockSize = 65536;
inline constexpr std::size_t kHostBlockSlots = 64;  // direct-mapped: block i lives in slot i % 64
struct HostBlock {
  std::int64_t start = -1;  // file offset of the block; -1 = empty slot
  std::size_t length = 0;   // bytes of it that the file holds
  std::vector<std::uint8_t> bytes;
};

struct HostFile {
  platform::FileHandle handle;
  HostFileKind kind = HostFileKind::kUser;
  std::vector<HostBlock> blocks;
};

// Header buffers: the first 12 bytes, and the rest of the header.
using HeaderBuffer = std::vector<std::uint8_t>;

void OpenHostFile(HostFile& file, HostFileKind kind, HeaderBuffer& lead, HeaderBuffer& rest);
void OpenAreaFile(HostFile& file, HostFileKind kind, const std::string& directory,
                  const std::string& base_name, HeaderBuffer& lead, HeaderBuffer& rest);
void ReadHostRecord(HostFile& file, HostFileKind kind, std::int32_t n, std::uint8_t* buffer);
void WriteHostRecord(HostFile& file, HostFileKind kind, std::int32_t n, const std::uint8_t* buffer);
void CloseHostFile(HostFile& file);

// How many whole records an open host file holds; a tree walk that visits more nodes than this
// has met a cycle.
std::int32_t HostRecordCount(HostFile& file);

// Header fields of the area index and of an area data file, as offsets in the whole header.
inline constexpr std::size_t kTreeHeaderRootOffset = 12;
inline constexpr std::size_t kAreaHeaderWriteOnlyOffset = 147;
// The tree's root from a header read in its two pieces.
std::int32_t HeaderRoot(const HeaderBuffer& lead, const HeaderBuffer& rest);

// CONFIG.SL2 in the current directory; stays open from ReadConfig to CloseConfig.
void ReadConfig(ConfigRecord& config);
void WriteConfig(ConfigRecord& config);
void CloseConfig();

// DataPath comes from the configuration record read by ReadConfig.
void ReadUser(std::int32_t n, UserRecord& user);
void WriteUser(std::int32_t n, UserRecord& user);
