/*
 * Turns the board's settings, its directories' contents and one call's details into the files the
 * door reads. SyncAreas compares a text summary of areas and files with the stored one and, when
 * they differ, rebuilds links, area files and index under the board's lock. EnsureUser, under the
 * same lock, adds a caller's record or patches the bytes that changed, while WriteNode fills one
 * node's directory without that lock. All three have the host-data writer work in a scratch
 * directory and then move or copy the result out. KeepCallersArea has to run after the door ends
 * and before WriteNode next replaces that node's CONFIG.SL2; StartingArea reads what it stored.
 */
#include "door32/board_data.h"

#include <algorithm>
#include <map>
#include <set>

#include "door32/short_names.h"
#include "hostdata/host_files.h"
#include "hostdata/records.h"
#include "platform/board_files.h"
#include "tools/hostbuild/hostbuild.h"

namespace door32 {
namespace {

// The board's files as the door finds them from a node's directory.
constexpr const char* kDataFromNode = "..\\DATA\\";
constexpr const char* kAreasFromNode = "..\\DATA\\AREAS\\";
constexpr const char* kLinksFromNode = "..\\DATA\\LINKS\\";
// Part of the compared text, so changing it makes every stored summary differ and forces a rebuild
// at the next start.
constexpr const char* kSummaryFirstLine = "orvane-door32 areas 2";


std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Changes ASCII letters only; bytes outside a to z, accented letters among them, stay as they are
// whatever the locale.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// A lock taken for the scope; released however the scope ends.
struct ScopedLock {
  platform::BoardLock lock;
  // Runs on the path where Lock failed too, so Unlock has to accept a lock that was not taken.
  ~ScopedLock() { platform::Unlock(lock); }
};

// A scratch directory beside the data files, so that what is written there is renamed into place
// on the same file system. Removed at the end of the scope.
struct Stage {
  std::string dir;
  // An empty dir means WriteStaged never named a stage. A failed removal is dropped here, so that
  // it can't replace the error or result the caller is returning.
  ~Stage() {
    std::string ignored;
    if (!dir.empty()) platform::RemoveTree(dir, ignored);
  }
};

// Writes a description with the host-data writer into a stage laid out as the board is: the
// node's files land in STAGE/NODE and those the records reach by ..\DATA\ in STAGE/DATA.
bool WriteStaged(const hostbuild::Description& description, const BoardPaths& paths, Stage& stage,
                 std::string& error) {
  // The process id keeps nodes apart and the counter keeps apart the stages of one process:
  // process 4321 uses .stage-4321-1, then .stage-4321-2. WriteNode depends on this, since it
  // stages without the board's lock.
  static int counter = 0;
  stage.dir = Join(paths.data, ".stage-" + std::to_string(platform::ProcessId()) + "-" + std::to_string(++counter));
  std::string ignored;
  // A process that ended before its destructor ran may have left a directory of this name, if the
  // system has since reused its id.
  platform::RemoveTree(stage.dir, ignored);
  if (!platform::MakeDirectories(Join(stage.dir, "NODE"), error)) return false;
  if (!hostbuild::WriteHostData(description, Join(stage.dir, "NODE"), error)) {
    error = "writing the host's data: " + error;
    return false;
  }
  return true;
}

// The order to insert sorted names in so that the tree is balanced: the middle first, then each
// half the same way.
void BalancedOrder(std::size_t lo, std::size_t hi, std::vector<std::size_t>& out) {
  // The range is half open, so lo equal to hi is empty and ends the recursion. For 0 to 7 the
  // order is 3, 1, 0, 2, 5, 4, 6: each parent comes before its children, and no branch is deeper
  // than three.
  if (lo >= hi) return;
  const std::size_t mid = lo + (hi - lo) / 2;
  out.push_back(mid);
  BalancedOrder(lo, mid, out);
  BalancedOrder(mid + 1, hi, out);
}

// The files of one area. The vector of these runs parallel to config.areas, entry i belonging to
// area i, and Summary and RebuildAreas index both with the same number.
struct AreaFiles {
  std::vector<platform::PlainFile> files;
};

// One unreadable directory fails the whole listing, so an area is not taken for empty and its
// links are not removed because its directory was out of reach for a moment. The error carries the
// area's line in board.cfg.
bool ListAreas(const BoardConfig& config, std::vector<AreaFiles>& listed, std::string& error) {
  listed.clear();
  for (const BoardArea& area : config.areas) {
    AreaFiles files;
    if (!platform::ListPlainFiles(area.directory, files.files, error)) {
      error = "board.cfg: line " + std::to_string(area.line) + ": area " + area.name + ": " + error;
      return false;
    }
    listed.push_back(std::move(files));
  }
  return true;
}

// What the area data files are made from: the areas' settings and the names of their files.
std::string Summary(const BoardConfig& config, const std::vector<AreaFiles>& listed) {
  std::string text = std::string(kSummaryFirstLine) + "\n";
  for (std::size_t i = 0; i < config.areas.size(); ++i) {
    const BoardArea& area = config.areas[i];
    text += "area " + area.name + " level " + std::to_string(area.level) + " cost " +
            std::to_string(area.cost_factor) + " write_only " + (area.write_only ? "1" : "0") + " flags";
    for (int flag : area.flags) text += " " + std::to_string(flag);
    text += "\ndirectory " + area.directory + "\n";
    for (const FilePassword& password : area.passwords) {
      // The summary gets the code that RebuildAreas stores with the file, not the password's text;
      // a password whose code changes therefore triggers a rebuild.
      const auto code = hostbuild::StoredPasswordCode(password.password, nullptr);
      text += "password " + password.file + " " + std::to_string(code[0]) + "," +
              std::to_string(code[1]) + "," + std::to_string(code[2]) + "\n";
    }
    // With its length: a name may hold a line end.
    for (const platform::PlainFile& file : listed[i].files)
      text += "file " + std::to_string(file.name.size()) + " " + file.name + "\n";
  }
  return text;
}

// A summary that can't be read counts as out of date, which is how the first start leads to a
// rebuild. The comparison is byte for byte, so a different order of areas or files also counts as
// a change.
bool SummaryIsCurrent(const BoardPaths& paths, const std::string& summary) {
  std::string stored, ignored;
  return platform::ReadWholeFile(paths.summary, stored, ignored) && stored == summary;
}

// The links of one area's directory, brought in line with its files; gives the DOS names.
bool SyncLinks(const BoardArea& area, const AreaFiles& listed, const BoardPaths& paths,
               std::vector<Offered>& offered, std::string& error) {
  const std::string links_dir = Join(paths.links, area.name);
  if (!platform::MakeDirectories(links_dir, error)) return false;
  std::vector<platform::LinkEntry> links;
  if (!platform::ListLinks(links_dir, links, error)) return false;
  // The closing slash keeps a sibling directory from matching: with /files/util, a link to
  // /files/util2/a.zip is not one of this area's.
  const std::string prefix = area.directory + "/";
  std::map<std::string, std::string> kept;
  for (const platform::LinkEntry& link : links) {
    if (link.target.compare(0, prefix.size(), prefix) != 0) continue;
    // For directory /files/util and target /files/util/a.zip this leaves a.zip. A remainder with a
    // slash in it points into a subdirectory and is passed over, as the area offers only the files
    // directly in its directory.
    const std::string own = link.target.substr(prefix.size());
    if (own.find('/') == std::string::npos) kept.emplace(link.name, own);
  }
  std::vector<std::string> names;
  for (const platform::PlainFile& file : listed.files) names.push_back(file.name);
  // The links already on disk serve as the record of which DOS name each file had, so
  // AssignDosNames gets them along with the present file names.
  offered = AssignDosNames(names, kept);
  std::map<std::string, std::string> wanted;
  for (const Offered& o : offered) wanted.emplace(o.dos_name, prefix + o.file_name);
  std::set<std::string> in_place;
  // First pass: a link with the right name and target stays untouched; one whose file is gone, or
  // whose name now belongs to another file, is removed. The second pass then makes what is
  // lacking.
  for (const platform::LinkEntry& link : links) {
    auto it = wanted.find(link.name);
    if (it != wanted.end() && it->second == link.target) {
      in_place.insert(link.name);
      continue;
    }
    if (!platform::RemoveEntry(Join(links_dir, link.name), error)) return false;
  }
  for (const auto& [dos_name, target] : wanted) {
    if (in_place.count(dos_name)) continue;
    // A name that has no entry yet comes through here as well, so RemoveEntry has to succeed on an
    // absent path for a new file to get its link.
    if (!platform::RemoveEntry(Join(links_dir, dos_name), error) ||
        !platform::MakeLink(target, Join(links_dir, dos_name), error))
      return false;
  }
  return true;
}

// Expects the board's lock to be held and `listed` to match config.areas. Links are synchronised
// first, because they decide the DOS names that go into the records; the data files are then
// staged and moved into place, and leftovers are cleared last.
bool RebuildAreas(const BoardConfig& config, const BoardPaths& paths,
                  const std::vector<AreaFiles>& listed, std::string& error) {
  hostbuild::Description description;
  description.write_config = false;
  description.config.data_path = kDataFromNode;
  std::vector<std::size_t> area_order;
  // BalancedOrder yields positions in a sorted list, so the areas are sorted through their indexes
  // and config.areas keeps its order. Areas C, A, B give by_name 1, 2, 0 and positions 1, 0, 2, so
  // they are inserted as B, A, C.
  std::vector<std::size_t> by_name(config.areas.size());
  for (std::size_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  std::sort(by_name.begin(), by_name.end(),
            [&](std::size_t a, std::size_t b) { return config.areas[a].name < config.areas[b].name; });
  BalancedOrder(0, by_name.size(), area_order);
  for (std::size_t position : area_order) {
    const std::size_t i = by_name[position];
    const BoardArea& area = config.areas[i];
    std::vector<Offered> offered;
    if (!SyncLinks(area, listed[i], paths, offered, error)) return false;
    hostbuild::AreaSpec spec;
    spec.name = area.name;
    spec.data_path = kAreasFromNode;
    spec.file_path = std::string(kLinksFromNode) + area.name + "\\";
    // Narrowed to 16 bits like the cost factor below, so both must already lie in that range.
    spec.level = static_cast<std::int16_t>(area.level);
    spec.flags = area.flags;
    spec.cost_factor = static_cast<std::int16_t>(area.cost_factor);
    spec.write_only = area.write_only ? 1 : 0;
    std::vector<std::size_t> file_order;
    // Positions are used directly here, so the tree is balanced by name only as long as
    // AssignDosNames returns its entries sorted by DOS name.
    BalancedOrder(0, offered.size(), file_order);
    for (std::size_t f : file_order) {
      hostbuild::FileSpec file;
      file.name = offered[f].dos_name;
      // The DOS name is compared after upper-casing the entry, the file's own name exactly as
      // written. The loop doesn't stop at a match, so with two entries for one file the later one
      // in board.cfg counts.
      for (const FilePassword& password : area.passwords) {
        if (Upper(password.file) == offered[f].dos_name || password.file == offered[f].file_name)
          file.password_code = hostbuild::StoredPasswordCode(password.password, nullptr);
      }
      spec.files.push_back(file);
    }
    description.areas.push_back(spec);
  }
  Stage stage;
  if (!WriteStaged(description, paths, stage, error)) return false;
  if (!platform::MakeDirectories(paths.areas, error)) return false;
  // Each area's data file first, then the index that leads to them.
  std::set<std::string> current;
  for (const BoardArea& area : config.areas) {
    const std::string name = area.name + ".SL2";
    current.insert(name);
    if (!platform::ReplaceFile(Join(Join(stage.dir, "DATA/AREAS"), name), Join(paths.areas, name), error))
      return false;
  }
  if (!platform::ReplaceFile(Join(stage.dir, "DATA/FILEDIR.SL2"), Join(paths.data, "FILEDIR.SL2"), error))
    return false;
  // Areas no longer on the board.
  std::vector<platform::PlainFile> old_files;
  // Cleared only after the new index is in place, so that an index still in use doesn't lead to a
  // data file already removed.
  if (platform::ListPlainFiles(paths.areas, old_files, error)) {
    for (const platform::PlainFile& file : old_files)
      if (!current.count(file.name) && !platform::RemoveEntry(Join(paths.areas, file.name), error)) return false;
  }
  // Link directories of areas that are gone.
  std::vector<std::string> link_dirs;
  if (platform::ListDirectories(paths.links, link_dirs, error)) {
    std::set<std::string> area_names;
    for (const BoardArea& area : config.areas) area_names.insert(area.name);
    for (const std::string& dir : link_dirs)
      if (!area_names.count(dir) && !platform::RemoveTree(Join(paths.links, dir), error)) return false;
  }
  return true;
}

}  // namespace

// Everything hangs off the absolute board path, so the results stay valid if the process later
// changes its working directory.
BoardPaths PathsOf(const std::string& board) {
  BoardPaths paths;
  paths.board = platform::AbsolutePath(board);
  paths.data = Join(paths.board, "DATA");
  paths.areas = Join(paths.data, "AREAS");
  paths.links = Join(paths.data, "LINKS");
  paths.users = Join(paths.data, "USER.SL2");
  paths.lock = Join(paths.data, "BOARD.LCK");
  paths.summary = Join(paths.data, "AREAS.SUM");
  paths.last_areas = Join(paths.data, "LASTAREA");
  return paths;
}

std::string NodeDirectory(const BoardPaths& paths, int node) {
  return Join(paths.board, "NODE" + std::to_string(node));
}

// Kept in DATA and not in the node's own directory, so the lock's path does not depend on that
// directory having been made.
std::string NodeLockPath(const BoardPaths& paths, int node) {
  return Join(paths.data, "NODE" + std::to_string(node) + ".LCK");
}

// The first comparison is made without the lock, so a start on an unchanged board neither waits
// for other nodes nor writes anything. Only a difference leads to the lock, a fresh listing and a
// second comparison.
bool SyncAreas(const BoardConfig& config, const BoardPaths& paths, bool& rebuilt, std::string& error) {
  rebuilt = false;
  std::vector<AreaFiles> listed;
  if (!ListAreas(config, listed, error)) return false;
  if (SummaryIsCurrent(paths, Summary(config, listed))) return true;
  if (!platform::MakeDirectories(paths.data, error)) return false;
  ScopedLock lock;
  if (!platform::Lock(lock.lock, paths.lock, error)) return false;
  // Another node may have brought them up to date while this one waited.
  if (!ListAreas(config, listed, error)) return false;
  // Taken from the listing made under the lock, the same one RebuildAreas gets, so the stored
  // summary describes what the data files were really built from.
  const std::string summary = Summary(config, listed);
  if (SummaryIsCurrent(paths, summary)) return true;
  if (!RebuildAreas(config, paths, listed, error)) return false;
  // Written last: if the rebuild fails, the stored summary still differs from the present areas
  // and files, and the next start with them tries again.
  if (!platform::WriteWholeFile(paths.summary, summary, error)) return false;
  rebuilt = true;
  return true;
}

namespace {

// The casts don't check: level and file_level must fit in 16 signed bits and ratio in 0 to 255, or
// they wrap, a ratio of 256 becoming 0.
hostbuild::UserSpec UserSpecOf(std::int32_t number, const std::string& name, int level,
                               int file_level, const std::vector<int>& flags, int ratio) {
  hostbuild::UserSpec spec;
  spec.number = number;
  spec.name = name;
  spec.level = static_cast<std::int16_t>(level);
  spec.file_level = static_cast<std::int16_t>(file_level);
  spec.flags = flags;
  spec.ratio = static_cast<std::uint8_t>(ratio);
  return spec;
}

// Turns the record's packed bits back into flag numbers, lowest bit of the first byte first. Flag
// 10 is byte 1, bit 2, tested with mask 4.
std::vector<int> FlagBits(const std::array<std::uint8_t, 4>& flags) {
  std::vector<int> bits;
  for (int f = 0; f < 32; ++f)
    if (flags[static_cast<std::size_t>(f / 8)] & (1u << (f % 8))) bits.push_back(f);
  return bits;
}

}  // namespace

bool EnsureUser(const BoardPaths& paths, const CallerRecord& caller, bool& created, std::string& error) {
  created = false;
  const HostFileKindInfo& kind = KindInfo(HostFileKind::kUser);
  if (!platform::MakeDirectories(paths.data, error)) return false;
  ScopedLock lock;
  if (!platform::Lock(lock.lock, paths.lock, error)) return false;

  // The record as it stands, when it was ever made.
  const std::uint64_t at = static_cast<std::uint32_t>(RecordPosition(HostFileKind::kUser, caller.number));
  std::string live;
  bool exists = false;
  UserRecord found;
  if (platform::PathExists(paths.users)) {
    if (!platform::ReadAt(paths.users, at, kind.record_size, live, error)) return false;
    // Fewer bytes than a record means the file ends before this caller's place, so the record is
    // still to be made. A full record with an empty name is likewise an unused place, and is
    // written whole.
    if (live.size() == kind.record_size) {
      std::copy(live.begin(), live.end(), found.raw.begin());
      DecodeUser(found);
      exists = !found.user_name.empty();
    }
  }

  // The writer lays out the record as it should be (user 1) and, for a record found, as it is in
  // the fields the front end keeps (user 2): the bytes where the two differ are what to write.
  hostbuild::Description description;
  description.write_config = false;
  description.config.data_path = kDataFromNode;
  // Number 1 only picks the place in the staged file. The caller's real number enters through `at`
  // alone, so the stage stays two records long at most, however high that number is.
  description.users.push_back(UserSpecOf(1, caller.name, caller.level, caller.level, caller.flags, caller.ratio));
  // A name longer than the record holds (a record spoilt by hand) is compared as far as it fits.
  if (exists)
    description.users.push_back(UserSpecOf(2, found.user_name.substr(0, kMaxCallerName), found.level,
                                           found.file_level,
                                           FlagBits(found.access.access_flags), caller.ratio));
  Stage stage;
  if (!WriteStaged(description, paths, stage, error)) return false;
  std::string staged;
  if (!platform::ReadWholeFile(Join(stage.dir, "DATA/USER.SL2"), staged, error)) return false;
  const std::string header = staged.substr(0, kind.header_size);
  // The staged file is the header, then user 1, then user 2 if there is one; the offsets here and
  // for as_is rest on that layout.
  const std::string wanted = staged.substr(kind.header_size, kind.record_size);

  // A missing file gets its header first, since the record's position is counted from the start of
  // the file and leaves room for it.
  if (!platform::PathExists(paths.users) && !platform::WriteWholeFile(paths.users, header, error))
    return false;
  if (!exists) {
    if (!platform::WriteAt(paths.users, at, wanted, error)) return false;
    created = true;
    return true;
  }
  // Both staged records were given caller.ratio, so the ratio doesn't show up as a difference and
  // the stored one is kept.
  const std::string as_is = staged.substr(kind.header_size + kind.record_size, kind.record_size);
  // Writes each run of differing bytes on its own. With wanted ABXYE against ABCDE, i stops at 2,
  // j at 4, and XY goes to at + 2. Bytes that agree are not written, which leaves the door's
  // counters in the live record alone.
  for (std::size_t i = 0; i < wanted.size();) {
    if (wanted[i] == as_is[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < wanted.size() && wanted[j] != as_is[j]) ++j;
    if (!platform::WriteAt(paths.users, at + i, wanted.substr(i, j - i), error)) return false;
    i = j;
  }
  return true;
}

// Takes no board lock, as what it changes lies in the node's own directory; the caller must see to
// it that no other call is using that node.
bool WriteNode(const BoardPaths& paths, const NodeCall& call, std::string& error) {
  const std::string node_dir = NodeDirectory(paths, call.node);
  if (!platform::MakeDirectories(node_dir, error)) return false;
  std::string archive_cfg;
  if (!platform::ReadWholeFile(call.archive_cfg, archive_cfg, error)) return false;
  std::string present, ignored;
  // Rewritten only when missing, unreadable or different, so a node whose copy is current is left
  // alone.
  if ((!platform::ReadWholeFile(Join(node_dir, "archive.cfg"), present, ignored) || present != archive_cfg) &&
      !platform::WriteWholeFile(Join(node_dir, "archive.cfg"), archive_cfg, error))
    return false;

  hostbuild::Description description;
  hostbuild::ConfigSpec& config = description.config;
  config.data_path = kDataFromNode;
  config.caller = call.user_number;
  config.current_area = call.current_area;
  // This and the casts below narrow without checking, so the values must fit: one byte for hours,
  // minutes and colours, 0 to 65535 for allowed_minutes.
  config.start_hour = static_cast<std::uint8_t>(call.start_hour);
  config.start_minute = static_cast<std::uint8_t>(call.start_minute);
  config.allowed_minutes = static_cast<std::uint16_t>(call.allowed_minutes);
  config.remote = call.remote ? 1 : 0;
  config.colour = call.colour ? 1 : 0;
  config.com_port = 1;
  config.frame_colour = static_cast<std::uint8_t>(call.frame_colour);
  config.emphasis_colour = static_cast<std::uint8_t>(call.emphasis_colour);
  config.prompt_colour = static_cast<std::uint8_t>(call.prompt_colour);
  Stage stage;
  if (!WriteStaged(description, paths, stage, error)) return false;
  // The previous CONFIG.SL2 stays in place until the new one is complete, so a failure while
  // staging leaves it as it was.
  return platform::ReplaceFile(Join(stage.dir, "NODE/CONFIG.SL2"), Join(node_dir, "CONFIG.SL2"), error);
}

std::string StartingArea(const BoardConfig& config, const BoardPaths& paths, std::int32_t user_number) {
  std::string kept, ignored;
  if (platform::ReadWholeFile(Join(paths.last_areas, std::to_string(user_number)), kept, ignored)) {
    // The stored name counts only while board.cfg still has an area of exactly that name. After an
    // area is dropped or renamed, its callers begin in start_area, which may be empty.
    for (const BoardArea& area : config.areas)
      if (area.name == kept) return kept;
  }
  return config.start_area;
}

bool KeepCallersArea(const BoardPaths& paths, int node, std::int32_t user_number, std::string& error) {
  std::string bytes;
  if (!platform::ReadWholeFile(Join(NodeDirectory(paths, node), "CONFIG.SL2"), bytes, error)) return false;
  ConfigRecord config;
  if (bytes.size() < config.raw.size()) return true;  // not a record the door wrote: nothing kept
  // Only the record's own length is copied; anything after it in the file is ignored.
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(config.raw.size()), config.raw.begin());
  DecodeConfig(config);
  // Another user number means the file doesn't belong to this caller's call, and an empty area
  // gives nothing to keep. Both count as success and leave the area stored earlier as it is.
  if (config.caller_user_number != user_number || config.caller.current_area.empty()) return true;
  return platform::MakeDirectories(paths.last_areas, error) &&
         platform::WriteWholeFile(Join(paths.last_areas, std::to_string(user_number)),
                                  config.caller.current_area, error);
}

}  // namespace door32
