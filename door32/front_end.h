// orvane-door32 BOARD DROPFILE: turns a host's DOOR32.SYS and the board's board.cfg into the host
// data the door reads, starts the door in the caller's node and carries the caller's connection.
#pragma once

#include <string>

#include "door32/board_config.h"
#include "door32/drop_file.h"
#include "platform/board_files.h"
#include "platform/relay.h"

namespace door32 {

// The node's own lock, held from the preparation to the door's end.
struct NodeLock {
  platform::BoardLock lock;
  NodeLock() = default;
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;
  ~NodeLock() { platform::Unlock(lock); }
};

struct PreparedCall {
  NodeLock node_lock;
  BoardConfig board;
  DropFile drop;
  platform::ProgramStart start;
  platform::CallerLine line = platform::CallerLine::kConsole;
  int fd = -1;
};

// The name the caller's record gets from the drop file, as the board says.
std::string CallerNameOf(const BoardConfig& board, const DropFile& drop);

// Everything before the door starts: reads and checks both files, brings the areas up to date,
// finds or creates the caller's record and writes the node. Nothing is written when either file
// is bad, or while another call holds the node. On failure: false, with one line in `error`.
bool PrepareCall(const std::string& board_dir, const std::string& drop_path, PreparedCall& call,
                 std::string& error);

// The whole program; gives the exit code.
int RunFrontEnd(int argc, char** argv);

}  // namespace door32
