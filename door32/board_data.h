// The host's data files of a board, kept by the front end below the board's directory:
//
//   BOARD/DATA/USER.SL2            the callers' records, kept from call to call
//   BOARD/DATA/FILEDIR.SL2         the file areas of board.cfg
//   BOARD/DATA/AREAS/<AREA>.SL2    each area's files
//   BOARD/DATA/LINKS/<AREA>/       a link under its DOS name to each file of the area's directory
//   BOARD/DATA/AREAS.SUM           what the area data files were made from
//   BOARD/DATA/BOARD.LCK           held while one node writes any of these
//   BOARD/DATA/LASTAREA/<n>        the file area caller n was in when the door last ended
//   BOARD/DATA/NODE<n>.LCK         held by the call on node n
//   BOARD/NODE<n>/                 node n's directory, where the door runs: CONFIG.SL2, archive.cfg
//
// The records name these files as the door sees them from a node's directory (..\DATA\...), so a
// board can move as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "door32/board_config.h"

namespace door32 {

struct BoardPaths {
  std::string board;    // absolute
  std::string data;
  std::string areas;
  std::string links;
  std::string users;
  std::string lock;
  std::string summary;
  std::string last_areas;
};
BoardPaths PathsOf(const std::string& board);
std::string NodeDirectory(const BoardPaths& paths, int node);
std::string NodeLockPath(const BoardPaths& paths, int node);

// Brings FILEDIR.SL2, the area data files and the links up to date when an area's directory or
// the board's areas changed since they were made (always on the first start). Under the board's
// lock. `rebuilt` tells whether anything was written.
bool SyncAreas(const BoardConfig& config, const BoardPaths& paths, bool& rebuilt, std::string& error);

// The longest caller's name the record holds.
inline constexpr std::size_t kMaxCallerName = 35;

struct CallerRecord {
  std::int32_t number = 1;
  std::string name;
  int level = 0;
  std::vector<int> flags;
  int ratio = 0;        // for a new record only
};

// Finds the caller's record in USER.SL2 or creates it (USER.SL2 too, when missing), under the
// board's lock. A record found gets the caller's name, level and flags where they changed, and
// nothing else: its counters are the door's. `created` tells whether the record is new.
bool EnsureUser(const BoardPaths& paths, const CallerRecord& caller, bool& created, std::string& error);

struct NodeCall {
  int node = 1;
  std::int32_t user_number = 1;
  std::string current_area;
  int start_hour = 0, start_minute = 0;
  int allowed_minutes = 0;
  bool remote = false;
  bool colour = false;
  int frame_colour = 9, emphasis_colour = 14, prompt_colour = 11;
  std::string archive_cfg;    // host path of the archive.cfg the node gets
};

// The area the caller's last call ended in, when it is an area of the board; else the board's
// start area. The door writes the area of the caller's last chosen file into CONFIG.SL2 at its
// end; the next call starts there, as on the host.
std::string StartingArea(const BoardConfig& config, const BoardPaths& paths, std::int32_t user_number);
// Keeps the area the node's CONFIG.SL2 holds after the door ended, for the caller's next call.
bool KeepCallersArea(const BoardPaths& paths, int node, std::int32_t user_number, std::string& error);

// Makes the node's directory when missing and writes its CONFIG.SL2 and archive.cfg.
bool WriteNode(const BoardPaths& paths, const NodeCall& call, std::string& error);

}  // namespace door32
