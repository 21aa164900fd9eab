// The host's record files and the searches through their trees: CONFIG.SL2, USER.SL2, FILEDIR.SL2,
// SUBBOARD.SL2 and the areas' data files, all made of the input, in a scratch directory.
//
// Input: a few control bytes (the caller's request, the answers the search's confirmation gives),
// then chunks, each a kind byte, a 16-bit little-endian length and that many bytes:
//   kind % 5 == 0  CONFIG.SL2 (padded with zeros to one record, so that the search is reached)
//   kind % 5 == 1  USER.SL2
//   kind % 5 == 2  FILEDIR.SL2
//   kind % 5 == 3  SUBBOARD.SL2
//   kind % 5 == 4  the next area's data file: named after the next record of FILEDIR.SL2
// A later chunk of a kind replaces the earlier. The files stay inside the scratch directory: the
// configuration's data path and each area's data path are emptied, and a '/', '\' or ':' in an
// area's name becomes '_' (every other byte is the input's).
//
// Runs what a visit runs on them: the configuration and the caller's user record read (and the
// record written back), the current area found, a file looked up in it, and the search of every
// area the caller may enter. A run-time error is the door's answer to a bad file; anything else
// (a crash, a sanitizer report, a hang, unbounded memory) is a finding. Checked besides: an area
// found is the area asked for and a file found is the file asked for (their names equal ignoring
// case); a search that reports a find names a record, and a file whose name begins with the
// request.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "hostdata/area_search.h"
#include "hostdata/host_files.h"
#include "hostdata/records.h"

namespace {

// Offsets in the records, as the host lays them out.
constexpr std::size_t kConfigDataPathOffset = 155;
constexpr std::size_t kAreaNameOffset = 17, kAreaNameField = 9;
constexpr std::size_t kAreaDataPathOffset = 26;
constexpr std::size_t kIndexHeaderSize = 141, kIndexRecordSize = 160;

std::vector<std::uint8_t> answers;
std::size_t next_answer = 0;

std::uint8_t Confirm(const std::string&) {
  if (answers.empty()) return 1;
  return answers[next_answer++ % answers.size()];
}

void Progress(const std::string&) {}

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "host data: %s: %s\n", what, detail.c_str());
  std::abort();
}

void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The names of the areas in FILEDIR.SL2's records, in file order, made safe as file names.
std::vector<std::string> AreaNames(std::vector<std::uint8_t>& index) {
  std::vector<std::string> names;
  for (std::size_t at = kIndexHeaderSize; at + kIndexRecordSize <= index.size(); at += kIndexRecordSize) {
    std::uint8_t* record = index.data() + at;
    record[kAreaDataPathOffset] = 0;
    for (std::size_t i = 1; i < kAreaNameField; ++i) {
      std::uint8_t& c = record[kAreaNameOffset + i];
      if (c == '/' || c == '\\' || c == ':') c = '_';
    }
    const std::size_t length = std::min<std::size_t>(record[kAreaNameOffset], kAreaNameField - 1);
    names.emplace_back(reinterpret_cast<const char*>(record + kAreaNameOffset + 1), length);
  }
  return names;
}

void Visit(const std::string& request) {
  ConfigRecord read_config;
  if (fuzzing::RunReader([&] { ReadConfig(read_config); }) != 0) return;

  UserRecord caller;
  fuzzing::RunReader([&] {
    ReadUser(read_config.caller_user_number, caller);
    WriteUser(read_config.caller_user_number, caller);
  });

  const std::string current_area = read_config.caller.current_area;
  fuzzing::RunReader([&] {
    FileAreaRecord area;
    if (!FindArea(current_area, AreaIndex::kFileDir, area)) return;
    if (CompareNames(area.name, current_area) != 0) Fail("FindArea found another area", area.name);
    const std::int32_t n = FindFileEntry(request, area.name, area.area_data_path);
    if (n < 0) Fail("FindFileEntry gave a negative record", std::to_string(n));
    if (n > 0) {
      HostFile file;
      HeaderBuffer lead, rest;
      FileEntry entry;
      OpenAreaFile(file, HostFileKind::kAreaData, area.area_data_path, area.name, lead, rest);
      ReadHostRecord(file, HostFileKind::kAreaData, n, entry.raw.data());
      CloseHostFile(file);
      DecodeFileEntry(entry);
      if (CompareNames(entry.name, request) != 0) Fail("FindFileEntry found another file", entry.name);
    }
  });
  fuzzing::RunReader([&] {
    FileAreaRecord board;
    if (FindArea(current_area, AreaIndex::kSubBoard, board) && CompareNames(board.name, current_area) != 0)
      Fail("FindArea found another board", board.name);
  });

  std::string found_area, found_name;
  std::int32_t found_record = -1;
  SearchResult result = SearchResult::kSearchNoMatch;
  const int error = fuzzing::RunReader([&] {
    result = SearchFileAreas(request, current_area, Confirm, Progress, found_area, found_name,
                             found_record, caller.access);
  });
  if (error == 0 && result == SearchResult::kSearchFound &&
      (found_record < 1 || found_name.compare(0, request.size(), request) != 0))
    Fail("the search found a name that does not begin with the request",
         found_name + " (record " + std::to_string(found_record) + ")");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The request: up to 12 bytes, ended by the first 0.
  const std::size_t request_length = std::min<std::size_t>(data[0] % 13, size - 2);
  std::string request(reinterpret_cast<const char*>(data + 1), request_length);
  request = request.substr(0, request.find('\0'));
  std::size_t at = 1 + request_length;
  const std::size_t answer_count = data[at++] % 8;
  answers.assign(data + at, data + std::min(size, at + answer_count));
  for (std::uint8_t& answer : answers) answer %= 3;
  at = std::min(size, at + answer_count);
  next_answer = 0;

  std::vector<std::uint8_t> config(kConfigRecordSize, 0), user, index, boards;
  std::vector<std::vector<std::uint8_t>> areas;
  bool have_config = false;
  while (at + 3 <= size) {
    const std::uint8_t kind = data[at] % 5;
    const std::size_t length = std::min<std::size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
    std::vector<std::uint8_t> bytes(data + at + 3, data + at + 3 + length);
    at += 3 + length;
    switch (kind) {
      case 0:
        std::copy_n(bytes.begin(), std::min(bytes.size(), config.size()), config.begin());
        have_config = true;
        break;
      case 1: user = std::move(bytes); break;
      case 2: index = std::move(bytes); break;
      case 3: boards = std::move(bytes); break;
      default: areas.push_back(std::move(bytes)); break;
    }
  }
  config[kConfigDataPathOffset] = 0;

  fuzzing::EnterEmptyScratchDir();
  if (have_config) WriteFile("CONFIG.SL2", config);
  if (!user.empty()) WriteFile("USER.SL2", user);
  const std::vector<std::string> names = AreaNames(index);
  if (!index.empty()) WriteFile("FILEDIR.SL2", index);
  if (!boards.empty()) WriteFile("SUBBOARD.SL2", boards);
  for (std::size_t i = 0; i < areas.size() && i < names.size(); ++i) {
    if (!names[i].empty()) WriteFile(names[i] + ".SL2", areas[i]);
  }

  fuzzing::CloseDescriptorsLeftOpen();  // the first call notes the process's own
  HostDataStartup();
  Visit(request);
  // CONFIG.SL2 stays open from its read to its close; the close fails when the read did.
  fuzzing::RunReader([] { CloseConfig(); });
  fuzzing::CloseDescriptorsLeftOpen();
  return 0;
}
