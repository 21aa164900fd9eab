#include "hostdata/host_files.h"

#include <algorithm>
#include <cstring>

#include "common/counted_string.h"
#include "platform/dos_errors.h"
#include "platform/runtime.h"

namespace {

constexpr std::size_t kHeaderLeadSize = 12;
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

// The slots' memory of a closed file, kept for the next open while another host file is still
// open: a search keeps the area index open and opens a thousand area files in turn, and memory
// fresh from the system costs a page fault for every page read into it. Only memory is kept, never
// the bytes' meaning (every open starts with no page); once no host file is open, it goes back.
using SlotMemory = std::unique_ptr<std::uint8_t[], HostSlotRelease>;
SlotMemory spare_slots;
int open_host_files = 0;

// The file holds no page afterwards (StartPages marks every slot empty before the next read).
void DropPages(HostFile& file) {
  HostPageCache& cache = file.pages;
  if (cache.bytes && !spare_slots) spare_slots = std::move(cache.bytes);
  cache.bytes.reset();
  cache.known_end = 0;
  cache.misses = 0;
  cache.wide = false;
}

void StartPages(HostPageCache& cache) {
  if (spare_slots) {
    cache.bytes = std::move(spare_slots);
  } else {
    cache.bytes.reset(platform::TakePages(kHostSlotBytes));
  }
  if (cache.emptied && cache.reads <= cache.read_slot.size()) {
    for (std::size_t i = 0; i < cache.reads; ++i) {
      std::fill_n(cache.page.begin() + cache.read_slot[i], cache.read_count[i], -1);
    }
  } else {
    cache.page.fill(-1);
  }
  cache.emptied = true;
  cache.reads = 0;
}

std::size_t SlotOf(std::int64_t page) { return static_cast<std::size_t>(page % kHostPageSlots); }

// Reads the page alone, or, once the walk reads widely or has missed many pages (a long descent,
// a chain read in order either way), the aligned run of pages that holds it, with one read of the
// disk. Aligned runs never overlap, so a page is read once while it stays. A descent through a
// tree of a thousand entries misses a handful of pages, often neighbours (the nodes near the root
// were added first and lie near the header), and a run read for each of those would copy sixteen
// pages to use one.
constexpr std::uint32_t kMissesBeforeRuns = 12;
void MarkLoaded(HostPageCache& cache, std::int64_t first, std::size_t count, std::size_t got) {
  const std::size_t slot = SlotOf(first);
  if (cache.reads < cache.read_slot.size()) {
    cache.read_slot[cache.reads] = static_cast<std::uint16_t>(slot);
    cache.read_count[cache.reads] = static_cast<std::uint8_t>(count);
  }
  if (cache.reads <= cache.read_slot.size()) ++cache.reads;
  cache.known_end = std::max(cache.known_end,
                             first * static_cast<std::int64_t>(kHostPageSize) + static_cast<std::int64_t>(got));
  for (std::size_t i = 0; i < count; ++i) {
    cache.page[slot + i] = first + static_cast<std::int64_t>(i);
    const std::size_t here = std::min(got, kHostPageSize);
    cache.length[slot + i] = static_cast<std::uint16_t>(here);
    got -= here;
  }
}

void LoadPages(HostFile& file, std::int64_t wanted) {
  HostPageCache& cache = file.pages;
  std::int64_t first = wanted;
  std::size_t count = 1;
  if (cache.wide || cache.misses >= kMissesBeforeRuns) {
    first = wanted - wanted % static_cast<std::int64_t>(kHostPageRun);
    count = kHostPageRun;
  } else if (cache.misses == 0 && wanted < static_cast<std::int64_t>(kHostHeadPages)) {
    // The header comes with the first records: a tree grows by adding records at the end, so the
    // nodes nearest the root, which every descent passes, were added first and lie right after it.
    first = 0;
    count = kHostHeadPages;
  }
  ++cache.misses;
  const std::size_t slot = SlotOf(first);
  const std::size_t got = platform::ReadSomeAt(file.handle, first * static_cast<std::int64_t>(kHostPageSize),
                                               cache.bytes.get() + slot * kHostPageSize, count * kHostPageSize);
  MarkLoaded(cache, first, count, got);
}

// Reads exactly `count` bytes at `position` through the file's pages; bytes the file does not
// hold are the read failure, as a short read of the disk is.
void ReadThroughPages(HostFile& file, std::int64_t position, std::uint8_t* buffer, std::size_t count) {
  HostPageCache& cache = file.pages;
  if (!cache.bytes) StartPages(cache);
  {
    // Most reads are a record inside one page that is already there.
    const std::int64_t page = position / static_cast<std::int64_t>(kHostPageSize);
    const std::size_t slot = SlotOf(page);
    const std::size_t at = static_cast<std::size_t>(position - page * static_cast<std::int64_t>(kHostPageSize));
    if (cache.page[slot] == page && at + count <= cache.length[slot]) {
      std::memcpy(buffer, cache.bytes.get() + slot * kHostPageSize + at, count);
      return;
    }
  }
  while (count > 0) {
    const std::int64_t page = position / static_cast<std::int64_t>(kHostPageSize);
    const std::size_t slot = SlotOf(page);
    if (cache.page[slot] != page) LoadPages(file, page);
    const std::size_t at = static_cast<std::size_t>(position - page * static_cast<std::int64_t>(kHostPageSize));
    const std::size_t length = cache.length[slot];
    if (at >= length) platform::RaiseRunError(platform::kIoReadError);
    const std::size_t take = std::min(count, length - at);
    std::copy_n(cache.bytes.get() + slot * kHostPageSize + at, take, buffer);
    buffer += take;
    count -= take;
    position += static_cast<std::int64_t>(take);
    // A page shorter than its size is the end of the file.
    if (count > 0 && length < kHostPageSize) platform::RaiseRunError(platform::kIoReadError);
  }
}

void OpenWithHeader(HostFile& file, HostFileKind kind, const std::string& name, HeaderBuffer& lead,
                    HeaderBuffer& rest, platform::KeptDirectory* kept = nullptr) {
  file.kind = kind;
  // The open reads the header's pages with the first records (as the first miss would), and that
  // read is also what refuses a directory or a FIFO named as the file.
  DropPages(file);
  HostPageCache& cache = file.pages;
  StartPages(cache);
  std::size_t got = 0;
  file.handle = platform::OpenExistingReadingHead(name, SharedOpenMode(), cache.bytes.get(),
                                                  kHostHeadPages * kHostPageSize, got, kept);
  ++open_host_files;
  ++cache.misses;
  MarkLoaded(cache, 0, kHostHeadPages, got);
  lead.assign(kHeaderLeadSize, 0);
  rest.assign(KindInfo(kind).header_size - kHeaderLeadSize, 0);
  ReadThroughPages(file, 0, lead.data(), lead.size());
  ReadThroughPages(file, static_cast<std::int64_t>(lead.size()), rest.data(), rest.size());
}

}  // namespace

const HostFileKindInfo& KindInfo(HostFileKind kind) {
  return kKinds[static_cast<std::size_t>(kind) & 7u];
}

std::int64_t RecordPosition(HostFileKind kind, std::int32_t n) {
  const HostFileKindInfo& info = KindInfo(kind);
  return (static_cast<std::int64_t>(n) - 1) * info.record_size + info.header_size;
}

std::uint8_t& SharedOpenMode() { return shared_open_mode; }

void HostDataStartup() { SharedOpenMode() = platform::kOpenReadWriteDenyNone; }

void OpenHostFile(HostFile& file, HostFileKind kind, HeaderBuffer& lead, HeaderBuffer& rest) {
  OpenWithHeader(file, kind, data_path + KindInfo(kind).name, lead, rest);
}

void OpenAreaFile(HostFile& file, HostFileKind kind, const std::string& directory,
                  const std::string& base_name, HeaderBuffer& lead, HeaderBuffer& rest,
                  platform::KeptDirectory* kept) {
  // The name is put together in memory kept from open to open.
  static std::string name;
  name.assign(directory).append(base_name).append(KindInfo(kind).name);
  OpenWithHeader(file, kind, name, lead, rest, kept);
}

void ReadHostRecord(HostFile& file, HostFileKind kind, std::int32_t n, std::uint8_t* buffer) {
  // Records count from 1; anything below lies in or before the header, which a record read
  // must never return.
  if (n < 1) platform::RaiseRunError(platform::kIoReadError);
  ReadThroughPages(file, RecordPosition(kind, n), buffer, KindInfo(kind).record_size);
}

const std::uint8_t* PeekHostRecord(HostFile& file, HostFileKind kind, std::int32_t n, std::uint8_t* scratch) {
  if (n < 1) platform::RaiseRunError(platform::kIoReadError);
  HostPageCache& cache = file.pages;
  if (!cache.bytes) StartPages(cache);
  const std::int64_t position = RecordPosition(kind, n);
  const std::size_t count = KindInfo(kind).record_size;
  const std::int64_t page = position / static_cast<std::int64_t>(kHostPageSize);
  const std::size_t slot = SlotOf(page);
  const std::size_t at = static_cast<std::size_t>(position - page * static_cast<std::int64_t>(kHostPageSize));
  if (at + count <= kHostPageSize) {
    if (cache.page[slot] != page) LoadPages(file, page);
    if (at + count <= cache.length[slot]) return cache.bytes.get() + slot * kHostPageSize + at;
  }
  ReadThroughPages(file, position, scratch, count);
  return scratch;
}

void WriteHostRecord(HostFile& file, HostFileKind kind, std::int32_t n, const std::uint8_t* buffer) {
  // Never write over the header.
  if (n < 1) platform::RaiseRunError(platform::kIoWriteError);
  DropPages(file);
  platform::SeekTo(file.handle, RecordPosition(kind, n));
  platform::WriteExact(file.handle, buffer, KindInfo(kind).record_size);
}

void CloseHostFile(HostFile& file) {
  DropPages(file);
  if (file.handle.fd >= 0 && --open_host_files <= 0) {
    open_host_files = 0;
    spare_slots.reset();
  }
  platform::CloseFile(file.handle);
}

void ExpectWideReads(HostFile& file) { file.pages.wide = true; }

namespace {

std::int32_t RecordsIn(HostFileKind kind, std::int64_t size) {
  const HostFileKindInfo& info = KindInfo(kind);
  if (size <= static_cast<std::int64_t>(info.header_size)) return 0;
  const std::int64_t count = (size - info.header_size) / info.record_size;
  return count > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(count);
}

}  // namespace

std::int32_t HostRecordCount(HostFile& file) { return RecordsIn(file.kind, platform::FileSizeOf(file.handle)); }

std::int32_t KnownRecordCount(const HostFile& file) { return RecordsIn(file.kind, file.pages.known_end); }

std::int32_t HeaderRoot(const HeaderBuffer& lead, const HeaderBuffer& rest) {
  return ReadI32LE(rest.data(), kTreeHeaderRootOffset - lead.size());
}

std::uint8_t HeaderWriteOnly(const HeaderBuffer& lead, const HeaderBuffer& rest) {
  const std::size_t at = kAreaHeaderWriteOnlyOffset - lead.size();
  return at < rest.size() ? rest[at] : 0;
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
