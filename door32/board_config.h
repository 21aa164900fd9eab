// board.cfg: the board's file areas and settings, a plain text file in the board's directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace door32 {

struct FilePassword {
  std::string file;       // as written: the file's own name or its DOS name, any case
  std::string password;
  int line = 0;
};

struct BoardArea {
  std::string name;       // upper case, at most 8 characters
  std::string directory;  // a host directory, absolute
  int level = 0;
  std::vector<int> flags;
  bool write_only = false;
  int cost_factor = 10;
  std::vector<FilePassword> passwords;
  int line = 0;
};

// Flags held by every caller whose level is at least `level`.
struct FlagGrant {
  int level = 0;
  std::vector<int> flags;
};

struct DriveMapping {
  char letter = 'C';
  std::string directory;
};

enum class CallerName { kHandle, kRealName };

struct BoardConfig {
  CallerName caller_name = CallerName::kHandle;
  std::string charset;              // cp437, utf8, or empty: the door's default
  int ratio = 0;                    // a new caller's download ratio
  int frame_colour = 9, emphasis_colour = 14, prompt_colour = 11;
  std::vector<DriveMapping> drives;
  std::vector<FlagGrant> grants;
  std::string archive_cfg;          // host path of the archive.cfg copied into each node
  std::string door;                 // host path of the door; empty: beside the front end
  std::string start_area;           // the area a call starts in; empty: the first area
  std::vector<BoardArea> areas;
};

inline constexpr std::size_t kMaxAreaName = 8;
inline constexpr std::size_t kMaxBoardLine = 1024;
inline constexpr std::size_t kMaxAreas = 4096;

// Parses board.cfg; relative directories are taken from `board_dir`. On failure: false, and
// `error` says "line N: what".
bool ParseBoardConfig(const std::string& text, const std::string& board_dir, BoardConfig& config,
                      std::string& error);

// The flags a caller of this level holds.
std::vector<int> FlagsOfLevel(const BoardConfig& config, int level);

}  // namespace door32
