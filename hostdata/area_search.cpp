// The host keeps its file areas and each area's files in binary search trees inside its data
// files. The walks here follow the host's recursive in-order walks read for read (one record
// buffer per kind, a node read again after its left subtree), but keep their pending nodes on an
// explicit stack: a tree built from names added in sorted order is as high as it has entries, and
// an area of a million files must not exhaust the machine stack.
//
// A corrupted tree ends the door with the read failure instead of looping or overflowing: a record
// number below 1 or past the end of the file cannot be read, and a walk that visits more nodes
// than its file holds records has met a cycle.
#include "hostdata/area_search.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/helpers.h"
#include "hostdata/host_files.h"
#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/letters.h"
#include "platform/runtime.h"

namespace {

constexpr std::uint8_t kAnswerAccept = 0;
constexpr std::uint8_t kAnswerAbort = 2;

// The first L characters of the name (all of it when shorter) equal the request, L being the
// request's length.
bool MatchesPrefix(std::string_view name, std::string_view request) {
  return name.size() >= request.size() && name.compare(0, request.size(), request) == 0;
}

bool HoldsEveryFlag(const std::array<std::uint8_t, 4>& held, const std::array<std::uint8_t, 4>& wanted) {
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if ((wanted[i] & held[i]) != wanted[i]) return false;
  }
  return true;
}

// Counts the nodes one walk visits against the records its file holds. The pages already read
// prove most of them; the file's size is asked only when the walk has visited more than those.
struct VisitGuard {
  explicit VisitGuard(HostFile& walked) : file(walked), limit(KnownRecordCount(walked)) {}
  HostFile& file;
  std::int32_t limit = 0;
  std::int32_t visited = 0;
  void Visit() {
    if (++visited <= limit) return;
    limit = std::max(KnownRecordCount(file), HostRecordCount(file));
    if (visited > limit) platform::RaiseRunError(platform::kIoReadError);
  }
};

void ReadArea(HostFile& file, HostFileKind kind, std::int32_t n, FileAreaRecord& area) {
  ReadHostRecord(file, kind, n, area.raw.data());
  DecodeFileArea(area);
}

void ReadEntry(HostFile& file, std::int32_t n, FileEntry& entry) {
  ReadHostRecord(file, HostFileKind::kAreaData, n, entry.raw.data());
  DecodeFileEntry(entry);
}

// A descent passes many entries and looks only at their names and links, where the entries lie in
// the file's pages: an entry is copied and decoded whole only where the descent stops.
std::string_view ReadEntryLinks(HostFile& file, std::int32_t n, FileEntry& entry, const std::uint8_t*& raw) {
  raw = PeekHostRecord(file, HostFileKind::kAreaData, n, entry.raw.data());
  return DecodeFileEntryLinks(raw, entry);
}

void TakeWholeEntry(const std::uint8_t* raw, FileEntry& entry) {
  if (raw != entry.raw.data()) std::copy_n(raw, entry.raw.size(), entry.raw.data());
  DecodeFileEntry(entry);
}


// The trees' byte order (see CompareRequest) of both names upper-cased, without making the
// upper-cased copies. Negative: a before b; 0: equal; positive: a after b.
int CompareUpperCased(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(platform::UpperCaseChar(a[i]));
    const auto y = static_cast<unsigned char>(platform::UpperCaseChar(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// How the request and a name met in a descent compare, from one look at where they first differ:
// their order in the host's trees (unsigned character codes, a name that is a prefix of another
// first; -1 the request before the name, 0 equal, 1 after), whether the name begins with the
// request, and whether CompareUpperCased gives that order (decided at the same place unless the
// two bytes there are one letter in two cases; only then are both names compared upper-cased).
struct NameOrder {
  int order = 0;
  bool prefix = false;
  bool same_ignoring_case = true;
};

NameOrder CompareRequest(std::string_view request, std::string_view name) {
  const std::size_t common = std::min(request.size(), name.size());
  std::size_t i = 0;
  while (i < common && request[i] == name[i]) ++i;
  NameOrder result;
  if (i == common) {
    if (request.size() != name.size()) result.order = request.size() < name.size() ? -1 : 1;
    result.prefix = request.size() <= name.size();
    return result;
  }
  const auto x = static_cast<unsigned char>(request[i]);
  const auto y = static_cast<unsigned char>(name[i]);
  result.order = x < y ? -1 : 1;
  const auto upper_x = static_cast<unsigned char>(platform::UpperCaseChar(request[i]));
  const auto upper_y = static_cast<unsigned char>(platform::UpperCaseChar(name[i]));
  result.same_ignoring_case = upper_x != upper_y ? (upper_x < upper_y ? -1 : 1) == result.order
                                                 : CompareUpperCased(request, name) == result.order;
  return result;
}

// Everything one search holds for its whole run; every walk shares its two record buffers.
struct SearchContext {
  FileAreaRecord area;
  FileEntry entry;
  HostFile index;
  HostFile data;
  HeaderBuffer lead;  // the open area data file's header (memory kept from area to area)
  HeaderBuffer rest;
  platform::KeptDirectory data_directory;  // the area data files' directory while areas share it
  std::string request;
  std::string current_area;
  AccessBlock access;
  ConfirmMatchFn confirm = nullptr;
  ScanProgressFn progress = nullptr;
  std::string* found_area = nullptr;
  std::string* found_name = nullptr;
  std::int32_t* found_record = nullptr;
  SearchResult result = SearchResult::kSearchNoMatch;
  bool found = false;
  bool aborted = false;

  bool Done() const { return found || aborted; }
};

void Accept(SearchContext& s, std::int32_t n) {
  s.found = true;
  *s.found_area = s.area.name;
  *s.found_name = s.entry.name;
  *s.found_record = n;
  s.result = SearchResult::kSearchFound;
}

// In-order walk of the subtree rooted at entry n, offering every entry that matches the request.
void OfferMatches(SearchContext& s, std::int32_t start) {
  ExpectWideReads(s.data);
  VisitGuard guard(s.data);
  std::vector<std::int32_t> pending;  // entries whose left subtree is being offered
  std::int32_t n = start;
  while (true) {
    if (n != 0) {
      guard.Visit();
      ReadEntry(s.data, n, s.entry);
      if (s.entry.left != 0) {
        pending.push_back(n);
        n = s.entry.left;
        continue;
      }
    } else {
      if (pending.empty() || s.Done()) return;
      n = pending.back();
      pending.pop_back();
      ReadEntry(s.data, n, s.entry);  // the left subtree overwrote the shared buffer
    }
    if (MatchesPrefix(s.entry.name, s.request)) {
      const std::uint8_t answer = s.confirm(s.entry.name);
      if (answer == kAnswerAccept) {
        Accept(s, n);
      } else if (answer == kAnswerAbort) {
        s.aborted = true;
        s.result = SearchResult::kSearchAborted;
        return;
      }
    }
    n = s.Done() ? 0 : s.entry.right;
  }
}

// The entry the last search's descent stopped at by its name, for the visit's own look-up of the
// same name in the same area file (FindFileEntry), which would otherwise descend the whole tree
// again: in a file that has not changed since, and when that look-up, which ignores letter case,
// takes the descent's path, it stops at the same record. Kept from the search to the next look-up,
// which takes it whether it fits or not.
struct FoundEntry {
  bool valid = false;
  std::string directory;
  std::string base_name;
  std::string name;
  std::int32_t record = 0;
  platform::FileStamp stamp;
};
FoundEntry last_found;

void RememberFound(const SearchContext& s, std::int32_t n) {
  last_found.valid = platform::StampOf(s.data.handle, last_found.stamp);
  last_found.directory = s.area.area_data_path;
  last_found.base_name = s.area.name;
  last_found.name = s.request;
  last_found.record = n;
}

// Scans the area in the shared area buffer: descends towards the request and offers the run of
// entries that begin with it.
void ScanArea(SearchContext& s) {
  OpenAreaFile(s.data, HostFileKind::kAreaData, s.area.area_data_path, s.area.name, s.lead, s.rest,
               &s.data_directory);
  const std::int32_t root = HeaderRoot(s.lead, s.rest);
  s.progress(s.area.name);
  VisitGuard guard(s.data);
  // Every name passed so far sends a descent that ignores letter case the same way.
  bool same_ignoring_case = true;
  std::int32_t n = root;
  while (n != 0) {
    guard.Visit();
    const std::uint8_t* raw = nullptr;
    const NameOrder met = CompareRequest(s.request, ReadEntryLinks(s.data, n, s.entry, raw));
    if (met.order == 0) {
      TakeWholeEntry(raw, s.entry);
      Accept(s, n);
      if (same_ignoring_case) RememberFound(s, n);
      break;
    }
    if (met.prefix) {
      OfferMatches(s, n);
      break;
    }
    same_ignoring_case = same_ignoring_case && met.same_ignoring_case;
    n = met.order < 0 ? s.entry.left : s.entry.right;
  }
  CloseHostFile(s.data);
}

// True with `record` when the last search stopped at `file_name` in this very file and the file
// has not changed since (its stamp, and the record still holds that name).
bool FoundBySearch(HostFile& file, const std::string& file_name, const std::string& area_name,
                   const std::string& data_path, std::int32_t& record) {
  FoundEntry found = std::move(last_found);
  last_found = FoundEntry{};
  if (!found.valid || found.name != file_name || found.base_name != area_name || found.directory != data_path) {
    return false;
  }
  platform::FileStamp now;
  if (!platform::StampOf(file.handle, now) || !(now == found.stamp)) return false;
  FileEntry entry;
  const std::uint8_t* raw = nullptr;
  if (CompareUpperCased(file_name, ReadEntryLinks(file, found.record, entry, raw)) != 0) return false;
  record = found.record;
  return true;
}

bool MayEnter(const SearchContext& s) {
  return s.area.name != s.current_area && s.access.file_level >= s.area.area_level &&
         HoldsEveryFlag(s.access.access_flags, s.area.area_flags);
}

// In-order walk of the area index from record `start`, scanning each area the caller may enter.
void WalkAreas(SearchContext& s, std::int32_t start) {
  ExpectWideReads(s.index);
  VisitGuard guard(s.index);
  std::vector<std::int32_t> pending;  // areas whose left subtree is being walked
  std::int32_t n = start;
  while (true) {
    if (n != 0) {
      guard.Visit();
      ReadArea(s.index, HostFileKind::kFileDir, n, s.area);
      if (s.area.left != 0) {
        pending.push_back(n);
        n = s.area.left;
        continue;
      }
    } else {
      if (pending.empty()) return;
      n = pending.back();
      pending.pop_back();
      // Read again even when the search is over, as the host's own walk does.
      ReadArea(s.index, HostFileKind::kFileDir, n, s.area);
    }
    if (!s.Done() && MayEnter(s)) ScanArea(s);
    n = s.Done() ? 0 : s.area.right;
  }
}

HostFileKind KindOf(AreaIndex index) {
  return index == AreaIndex::kSubBoard ? HostFileKind::kSubBoard : HostFileKind::kFileDir;
}

}  // namespace

int CompareNames(const std::string& a, const std::string& b) {
  const int order = CompareUpperCased(a, b);
  if (order == 0) return 0;
  return order > 0 ? 1 : 2;
}

bool FindArea(const std::string& name, AreaIndex index, FileAreaRecord& area) {
  const HostFileKind kind = KindOf(index);
  HostFile file;
  HeaderBuffer lead;
  HeaderBuffer rest;
  OpenHostFile(file, kind, lead, rest);
  VisitGuard guard(file);
  std::int32_t n = HeaderRoot(lead, rest);
  bool found = false;
  while (n != 0) {
    guard.Visit();
    ReadArea(file, kind, n, area);
    const int order = CompareNames(name, area.name);
    if (order == 0) {
      found = true;
      break;
    }
    n = order == 2 ? area.left : area.right;
  }
  CloseHostFile(file);
  return found;
}

std::int32_t FindFileEntry(const std::string& file_name, const std::string& area_name,
                           const std::string& data_path) {
  HostFile file;
  HeaderBuffer lead;
  HeaderBuffer rest;
  OpenAreaFile(file, HostFileKind::kAreaData, data_path, area_name, lead, rest);
  VisitGuard guard(file);
  FileEntry entry;
  std::int32_t answer = 0;
  std::int32_t n = FoundBySearch(file, file_name, area_name, data_path, answer) ? 0 : HeaderRoot(lead, rest);
  while (n != 0) {
    guard.Visit();
    const std::uint8_t* raw = nullptr;
    const int order = CompareUpperCased(file_name, ReadEntryLinks(file, n, entry, raw));
    if (order == 0) {
      answer = n;
      break;
    }
    n = order < 0 ? entry.left : entry.right;
  }
  CloseHostFile(file);
  return answer;
}

SearchResult SearchFileAreas(const std::string& request, const std::string& current_area,
                             ConfirmMatchFn confirm, ScanProgressFn progress,
                             std::string& found_area, std::string& found_name,
                             std::int32_t& found_record, AccessBlock access) {
  SearchContext s;
  s.request = request;
  s.current_area = current_area;
  s.access = access;
  s.confirm = confirm;
  s.progress = progress;
  s.found_area = &found_area;
  s.found_name = &found_name;
  s.found_record = &found_record;
  found_record = 0;
  last_found = FoundEntry{};

  // The caller is already in the current area: it is scanned first, without the entry tests.
  if (FindArea(s.current_area, AreaIndex::kFileDir, s.area)) ScanArea(s);

  if (!s.Done()) {
    HeaderBuffer lead;
    HeaderBuffer rest;
    OpenHostFile(s.index, HostFileKind::kFileDir, lead, rest);
    WalkAreas(s, HeaderRoot(lead, rest));
    CloseHostFile(s.index);
  }
  return s.result;
}
