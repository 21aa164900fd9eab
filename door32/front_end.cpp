/*
 * Runs one door call from arguments to exit code. RunFrontEnd has PrepareCall fill a PreparedCall,
 * hands its program start, line and descriptor to the platform's runner, and afterwards stores the
 * area the caller ended in. PrepareCall reads and checks both input files before it touches the
 * board's data, then goes on to the areas, the node's lock, the caller's record and the node's
 * files, and stops at the first step that fails with the reason in `error`. The lock lives inside
 * PreparedCall, so the node stays taken until RunFrontEnd returns.
 */
#include "door32/front_end.h"

#include <cstdio>

#include "door32/board_data.h"
#include "platform/board_files.h"
#include "platform/clock.h"
#include "platform/version.h"

namespace door32 {
namespace {

constexpr const char* kProgram = "orvane-door32";
// The program looked for beside the front end when board.cfg names no door.
constexpr const char* kDoorName = "orvane";
// The name the door exempts from passwords and write-only areas: the host's own sysop.
constexpr const char* kChiefName = "CHIEF";
// The lowest level at which a caller keeps the name in kChiefName: 255 keeps it, 254 does not.
constexpr int kSysopLevel = 255;
constexpr int kBadInput = 2;
constexpr int kCannotStart = 1;

constexpr const char* kUsage =
    "usage: orvane-door32 BOARD DROPFILE\n"
    "\n"
    "Starts the Orvane door for the caller a host describes in DROPFILE (DOOR32.SYS), on the\n"
    "board in the directory BOARD (its file areas in BOARD/board.cfg). The node's directory\n"
    "BOARD/NODEn gets the caller's CONFIG.SL2; BOARD/DATA keeps the callers' records and the\n"
    "areas' data, brought up to date from the areas' directories at each start.\n"
    "\n"
    "Connection type 0 runs the door on this console; 2 with an open socket relays telnet to a\n"
    "pty for the door; a terminal (the handle's, or standard input) is used as it is.\n"
    "The exit code is the door's; 2 when DROPFILE or board.cfg is bad, 1 when the door cannot\n"
    "start.\n";

// Removes all entries of that name before adding the new one, so exactly one value is left for the
// door to find.
void SetVariable(std::vector<std::string>& environment, const std::string& name, const std::string& value) {
  // The "=" is part of the prefix so that PATH does not match an entry like PATHEXT=x.
  const std::string prefix = name + "=";
  for (auto it = environment.begin(); it != environment.end();) {
    // erase gives the entry after the removed one, so the iterator moves on only when nothing was
    // erased. An entry shorter than the prefix simply compares unequal.
    if (it->compare(0, prefix.size(), prefix) == 0) it = environment.erase(it);
    else ++it;
  }
  environment.push_back(prefix + value);
}

// Leaves the variable absent rather than empty, two states a program can tell apart.
void UnsetVariable(std::vector<std::string>& environment, const std::string& name) {
  const std::string prefix = name + "=";
  for (auto it = environment.begin(); it != environment.end();) {
    if (it->compare(0, prefix.size(), prefix) == 0) it = environment.erase(it);
    else ++it;
  }
}

// The first matching entry wins. A variable that is missing and one that is empty both give an
// empty string.
std::string Variable(const std::vector<std::string>& environment, const std::string& name) {
  const std::string prefix = name + "=";
  for (const std::string& entry : environment)
    if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size());
  return {};
}

// How the caller's connection reaches the door.
bool ChooseLine(const DropFile& drop, PreparedCall& call, std::string& error) {
  // A local call never looks at the drop file's handle, and call.fd stays -1.
  if (drop.connection == ConnectionType::kLocal) {
    call.line = platform::CallerLine::kConsole;
    return true;
  }
  const int fd = static_cast<int>(drop.handle);
  const platform::DescriptorKind kind = platform::KindOfDescriptor(fd);
  if (kind == platform::DescriptorKind::kSocket) {
    // A socket is carried only as telnet, so the host must have declared it as such; any other
    // type is refused here instead of being relayed with the wrong protocol.
    if (drop.connection != ConnectionType::kTelnet) {
      error = "line 2: descriptor " + std::to_string(fd) +
              " is a socket, but line 1 says a serial line (2 is telnet)";
      return false;
    }
    call.line = platform::CallerLine::kTelnet;
    call.fd = fd;
    return true;
  }
  // A terminal needs no relay protocol, so it is accepted whatever the type of a call that is not
  // local.
  if (kind == platform::DescriptorKind::kTerminal) {
    call.line = platform::CallerLine::kTerminal;
    call.fd = fd;
    return true;
  }
  // Hosts that start doors on a pty of their own pass a handle that means nothing here.
  if (platform::KindOfDescriptor(0) == platform::DescriptorKind::kTerminal) {
    // The useless handle is not passed on: call.fd stays -1, as for a local call.
    call.line = platform::CallerLine::kConsole;
    return true;
  }
  error = "line 2: descriptor " + std::to_string(fd) +
          " is neither an open socket nor a terminal, and standard input is no terminal either";
  return false;
}

}  // namespace

std::string CallerNameOf(const BoardConfig& board, const DropFile& drop) {
  std::string name = board.caller_name == CallerName::kRealName ? drop.real_name : drop.handle_name;
  // The cut comes before the trimming because it can fall just behind a blank inside the name.
  // Trimming in turn comes before the comparison below, so a padded CHIEF is caught too. A name of
  // blanks alone ends up empty.
  if (name.size() > kMaxCallerName) name.resize(kMaxCallerName);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  // The door lets the name CHIEF past passwords and write-only areas; on this board only a
  // caller of the sysop's level has it, whatever name the host let a caller choose.
  if (name == kChiefName && drop.level < kSysopLevel) name = "Chief";
  return name;
}

// On failure `call` may be partly filled and is of no further use; a node lock it already holds is
// released when it is destroyed.
bool PrepareCall(const std::string& board_dir, const std::string& drop_path, PreparedCall& call,
                 std::string& error) {
  const BoardPaths paths = PathsOf(board_dir);
  const std::string config_path = paths.board + "/board.cfg";
  std::string text;
  if (!platform::ReadWholeFile(config_path, text, error)) return false;
  // Relative directories are resolved against the board's: with /b, files/general becomes
  // /b/files/general. The parser's message knows only a line number, so the path is put in front
  // of it.
  if (!ParseBoardConfig(text, paths.board, call.board, error)) {
    error = config_path + ": " + error;
    return false;
  }
  if (!platform::ReadWholeFile(drop_path, text, error)) return false;
  // ChooseLine needs the parsed connection type and handle, so it runs only after a good parse.
  // Its messages also cite lines of the drop file, so one prefix serves both.
  if (!ParseDropFile(text, call.drop, error) || !ChooseLine(call.drop, call, error)) {
    error = drop_path + ": " + error;
    return false;
  }
  const BoardConfig& board = call.board;
  const DropFile& drop = call.drop;

  std::string door = board.door;
  const std::string own_dir = platform::OwnExecutableDirectory();
  if (door.empty()) door = own_dir + "/" + kDoorName;

  bool rebuilt = false;
  if (!SyncAreas(board, paths, rebuilt, error)) return false;

  // Two calls on one node would unpack into, and clean up, each other's work directories.
  const std::string node_dir = NodeDirectory(paths, drop.node);
  bool busy = false;
  if (!platform::TryLock(call.node_lock.lock, NodeLockPath(paths, drop.node), busy, error)) {
    // A node in use gets a message of its own; any other failure to lock keeps the one TryLock
    // gave.
    if (busy) error = "node " + std::to_string(drop.node) + " (line 11) is on line already with another call";
    return false;
  }

  CallerRecord caller;
  caller.number = drop.user_number;
  caller.name = CallerNameOf(board, drop);
  caller.level = drop.level;
  // Flags gather over all the levels reached, so a higher level keeps what the lower ones give.
  caller.flags = FlagsOfLevel(board, drop.level);
  // Counts only for a record made now: a caller who already has ratio 7 keeps it when the board
  // changes to 9.
  caller.ratio = board.ratio;
  bool created = false;
  if (!EnsureUser(paths, caller, created, error)) return false;

  NodeCall node;
  node.node = drop.node;
  node.user_number = drop.user_number;
  // The area kept at the end of this caller's last call, if the board still has it; otherwise the
  // board's start_area.
  node.current_area = StartingArea(board, paths, drop.user_number);
  const platform::TimeOfDay now = platform::GetTime();
  node.start_hour = now.hour;
  node.start_minute = now.minute;
  node.allowed_minutes = drop.minutes_left;
  // Follows the drop file's type, not the line chosen: a caller on a host's own pty runs through
  // the console line and still counts as remote.
  node.remote = drop.connection != ConnectionType::kLocal;
  // Emulation 0 is plain ASCII in DOOR32.SYS; any higher value gets colour.
  node.colour = drop.emulation >= 1;
  node.frame_colour = board.frame_colour;
  node.emphasis_colour = board.emphasis_colour;
  node.prompt_colour = board.prompt_colour;
  node.archive_cfg = board.archive_cfg;
  // The last step that can report a failure; what follows only fills in `start`.
  if (!WriteNode(paths, node, error)) return false;

  platform::ProgramStart& start = call.start;
  start.program = door;
  start.directory = node_dir;
  start.environment = platform::CurrentEnvironment();
  // Both branches act because the copied environment may already hold a value from whoever started
  // the front end.
  if (node.remote) SetVariable(start.environment, "ORVANE_HOST", "1");
  else UnsetVariable(start.environment, "ORVANE_HOST");
  // Mappings are joined with semicolons: C to /srv/dos and D to /srv/tools give
  // C=/srv/dos;D=/srv/tools.
  std::string drives;
  for (const DriveMapping& drive : board.drives)
    drives += (drives.empty() ? "" : ";") + std::string(1, drive.letter) + "=" + drive.directory;
  if (!drives.empty()) SetVariable(start.environment, "ORVANE_DRIVES", drives);
  else UnsetVariable(start.environment, "ORVANE_DRIVES");
  // Without a charset in board.cfg, a value already in the environment stays in force.
  if (!board.charset.empty()) SetVariable(start.environment, "ORVANE_CHARSET", board.charset);
  // The transfer program is installed beside the front end and the door.
  if (!own_dir.empty()) {
    // The old value is read before SetVariable erases it. The front end's directory goes first so
    // its programs are found before others of the same name, and an empty PATH adds no colon,
    // since an empty element would mean the current directory.
    const std::string path = Variable(start.environment, "PATH");
    SetVariable(start.environment, "PATH", own_dir + (path.empty() ? "" : ":" + path));
  }
  return true;
}

int RunFrontEnd(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Options count only as the sole argument; with a second one, --help is taken for BOARD.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("%s %s\n", kProgram, platform::kVersion);
    return 0;
  }
  if (args.size() != 2) {
    std::fputs(kUsage, stderr);
    return kBadInput;
  }
  PreparedCall call;
  std::string error;
  if (!PrepareCall(args[0], args[1], call, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return kBadInput;
  }
  const platform::ProgramEnd end = platform::RunForCaller(call.start, call.line, call.fd);
  if (!end.started) {
    std::fprintf(stderr, "%s: cannot start the door: %s\n", kProgram, end.error.c_str());
    return kCannotStart;
  }
  // Runs while the node is still locked, before another call can overwrite its CONFIG.SL2. A
  // failure costs only the next call's starting area, so it is reported and the door's exit code
  // still stands.
  if (!KeepCallersArea(PathsOf(args[0]), call.drop.node, call.drop.user_number, error))
    std::fprintf(stderr, "%s: the caller's area is not kept: %s\n", kProgram, error.c_str());
  return end.exit_code;
}

}  // namespace door32
