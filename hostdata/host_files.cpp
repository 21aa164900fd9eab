#include "hostdata/host_files.h"

#include <algorithm>

#include "common/counted_string.h"
#include "platform/runtime.h"

namespace {

constexpr std::size_t kHeaderLeadSize = 12;
constexpr std::int32_t kReadFailure = 100;
constexpr std::int32_t kWriteFailure = 101;
constexpr const char* kConfigFileName = "CONFIG.SL2";

constexpr HostFileKindInfo kKinds[] = {
    {"USER.SL2", 256, 140},    {"SUBBOARD.SL2", 160, 141}, {"FILEDIR.SL2", 160, 141},
    {".MBR", 128, 141},        {".HDR", 256, 140},         {".MSG", 8192, 268},
    {".SL2", 256, 268},        {"QUOTES.SL2", 128, 28},
};

// Before the start-up step the open mode is the run-time's default, read/write in compatibility
// mode.
std::uint8_t shared_open_mode = 2;

// CONFIG.SL2 stays open from ReadConfig to CloseConfig; the data path of the host's main files is
// the one of the record that ReadConfig read.
platform::FileHandle config_file;
std::string data_path;

void DropBlocks(HostFile& file) { file.blocks.clear(); }

// Reads exactly `count` bytes at `position` through the file's blocks; bytes the file does not
// hold are the read failure, as a short read of the disk is.
void ReadThroughBlocks(HostFile& file, std::int64_t position, std::uint8_t* buffer, std::size_t count) {
  if (file.blocks.empty()) file.blocks.resize(kHostBlockSlots);
  while (count > 0) {
    const std::int64_t index = position / static_cast<std::int64_t>(kHostBlockSize);
    const std::int64_t start = index * static_cast<std::int64_t>(kHostBlockSize);
    HostBlock& block = file.blocks[static_cast<std::size_t>(index) % kHostBlockSlots];
    if (block.start != start) {
      block.bytes.resize(kHostBlockSize);
      platform::SeekTo(file.handle, start);
      block.length = platform::ReadSome(file.handle, block.bytes.data(), kHostBlockSize);
      block.start = start;
    }
    const std::size_t at = static_cast<std::size_t>(position - start);
    if (at >= block.length) platform::RaiseRunError(kReadFailure);
    const std::size_t take = std::min(count, block.length - at);
    std::copy_n(block.bytes.data() + at, take, buffer);
    buffer += take;
    count -= take;
    position += static_cast<std::int64_t>(take);
    // A block shorter than its size is the end of the file.
    if (count > 0 && block.length < kHostBlockSize) platform::RaiseRunError(kReadFailure);
  }
}

void OpenWithHeader(HostFile& file, HostFileKind kind, const std::string& name, HeaderBuffer& lead,
                    HeaderBuffer& rest) {
  file.kind = kind;
  file.handle = platform::OpenExisting(name, SharedOpenMode());
  lead.assign(kHeaderLeadSize, 0);
  rest.assign(KindInfo(kind).header_size - kHeaderLeadSize, 0);
  file.blocks.clear();
  ReadThroughBlocks(file, 0, lead.data(), lead.size());
  ReadThroughBlocks(file, static_cast<std::int64_t>(lead.size()), rest.data(), rest.size());
}

// The record's position without the 32-bit wrap: a record number far past the end must not
// alias a record near the start of the file.
std::int64_t WidePosition(HostFileKind kind, std::int32_t n) {
  const HostFileKindInfo& info = KindInfo(kind);
  return (static_cast<std::int64_t>(n) - 1) * info.record_size + info.header_size;
}

}  // namespace

const HostFileKindInfo& KindInfo(HostFileKind kind) {
  return kKinds[static_cast<std::size_t>(kind) & 7u];
}

std::int32_t RecordPosition(HostFileKind kind, std::int32_t n) {
  const HostFileKindInfo& info = KindInfo(kind);
  const std::uint32_t position =
      (static_cast<std::uint32_t>(n) - 1u) * info.record_size + info.header_size;
  return static_cast<std::int32_t>(position);
}

std::uint8_t& SharedOpenMode() { return shared_open_mode; }

void HostDataStartup() { SharedOpenMode() = platform::kOpenReadWriteDenyNone; }

void OpenHostFile(HostFile& file, HostFileKind kind, HeaderBuffer& lead, HeaderBuffer& rest) {
  OpenWithHeader(file, kind, data_path + KindInfo(kind).name, lead, rest);
}

void OpenAreaFile(HostFile& file, HostFileKind kind, const std::string& directory,
                  const std::string& base_name, HeaderBuffer& lead, HeaderBuffer& rest) {
  OpenWithHeader(file, kind, directory + base_name + KindInfo(kind).name, lead, rest);
}

void ReadHostRecord(HostFile& file, HostFileKind kind, std::int32_t n, std::uint8_t* buffer) {
  // Records count from 1; anything below lies in or before the header, which a record read
  // must never return.
  if (n < 1) platform::RaiseRunError(kReadFailure);
  ReadThroughBlocks(file, WidePosition(kind, n), buffer, KindInfo(kind).record_size);
}

void WriteHostRecord(HostFile& file, HostFileKind kind, std::int32_t n, const std::uint8_t* buffer) {
  // Never write over the header.
  if (n < 1) platform::RaiseRunError(kWriteFailure);
  DropBlocks(file);
  platform::SeekTo(file.handle, WidePosition(kind, n));
  platform::WriteExact(file.handle, buffer, KindInfo(kind).record_size);
}

void CloseHostFile(HostFile& file) {
  DropBlocks(file);
  platform::CloseFile(file.handle);
}

std::int32_t HostRecordCount(HostFile& file) {
  const HostFileKindInfo& info = KindInfo(file.kind);
  const std::int64_t size = platform::FileSizeOf(file.handle);
  if (size <= static_cast<std::int64_t>(info.header_size)) return 0;
  const std::int64_t count = (size - info.header_size) / info.record_size;
  return count > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(count);
}

std::int32_t HeaderRoot(const HeaderBuffer& lead, const HeaderBuffer& rest) {
  return ReadI32LE(rest.data(), kTreeHeaderRootOffset - lead.size());
}

void ReadConfig(ConfigRecord& config) {
  if (config_file.fd >= 0) platform::CloseFile(config_file);
  config_file = platform::OpenExisting(kConfigFileName, SharedOpenMode());
  platform::SeekTo(config_file, 0);
  platform::ReadExact(config_file, config.raw.data(), config.raw.size());
  DecodeConfig(config);
  data_path = config.data_path;
}

void WriteConfig(ConfigRecord& config) {
  EncodeConfig(config);
  platform::SeekTo(config_file, 0);
  platform::WriteExact(config_file, config.raw.data(), config.raw.size());
}

void CloseConfig() { platform::CloseFile(config_file); }

void ReadUser(std::int32_t n, UserRecord& user) {
  HostFile file;
  HeaderBuffer lead;
  HeaderBuffer rest;
  OpenHostFile(file, HostFileKind::kUser, lead, rest);
  ReadHostRecord(file, HostFileKind::kUser, n, user.raw.data());
  CloseHostFile(file);
  DecodeUser(user);
}

void WriteUser(std::int32_t n, UserRecord& user) {
  EncodeUser(user);
  HostFile file;
  HeaderBuffer lead;
  HeaderBuffer rest;
  OpenHostFile(file, HostFileKind::kUser, lead, rest);
  WriteHostRecord(file, HostFileKind::kUser, n, user.raw.data());
  CloseHostFile(file);
}
