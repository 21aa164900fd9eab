// The front end's board.cfg reader on whatever the file holds.
//
// Input: board.cfg's bytes, as they are; relative directories are taken from /board. Checked: a
// file read is either taken, with at least one area, every area name 1 to 8 upper-case characters
// that can stand in a path and appear once, every directory and the archive.cfg absolute, numbers
// in their fields' ranges and the start area one of the areas; or refused with one line that names
// the line it stopped at (or says no area was given).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "door32/board_config.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "board.cfg reader: %s: %s\n", what, detail.c_str());
  std::abort();
}

bool InRange(int value, int lo, int hi) { return value >= lo && value <= hi; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  door32::BoardConfig config;
  std::string error;
  if (!door32::ParseBoardConfig(text, "/board", config, error)) {
    if (error.rfind("line ", 0) != 0 && error.rfind("no file area", 0) != 0)
      Fail("an error that names no line", error);
    if (error.find('\n') != std::string::npos || error.find('\r') != std::string::npos)
      Fail("an error of more than one line", error);
    return 0;
  }
  if (config.areas.empty()) Fail("a board without areas taken", "");
  std::set<std::string> names;
  for (const door32::BoardArea& area : config.areas) {
    if (area.name.empty() || area.name.size() > door32::kMaxAreaName) Fail("an area name of a bad length", area.name);
    for (char c : area.name) {
      if ((c >= 'a' && c <= 'z') || c == '/' || c == '\\' || c == '.' || static_cast<unsigned char>(c) <= ' ' ||
          static_cast<unsigned char>(c) >= 127)
        Fail("an area name that cannot stand in a path", area.name);
    }
    if (!names.insert(area.name).second) Fail("an area named twice", area.name);
    if (area.directory.empty() || area.directory[0] != '/') Fail("a relative area directory", area.directory);
    if (!InRange(area.level, -32768, 32767) || !InRange(area.cost_factor, -32768, 32767))
      Fail("an area number out of range", area.name);
    for (int flag : area.flags)
      if (!InRange(flag, 0, 31)) Fail("an area flag out of range", std::to_string(flag));
    for (const door32::FilePassword& password : area.passwords)
      if (password.password.empty()) Fail("an empty password taken", password.file);
  }
  if (!names.count(config.start_area)) Fail("a start area that is no area", config.start_area);
  if (config.archive_cfg.empty() || config.archive_cfg[0] != '/') Fail("a relative archive.cfg", config.archive_cfg);
  if (!InRange(config.ratio, 0, 255)) Fail("a ratio out of range", std::to_string(config.ratio));
  for (int colour : {config.frame_colour, config.emphasis_colour, config.prompt_colour})
    if (!InRange(colour, 0, 255)) Fail("a colour out of range", std::to_string(colour));
  for (const door32::DriveMapping& drive : config.drives)
    if (drive.letter < 'A' || drive.letter > 'Z' || drive.directory.empty() || drive.directory[0] != '/' ||
        drive.directory.find(';') != std::string::npos)
      Fail("a bad drive taken", drive.directory);
  return 0;
}
