// DOOR32.SYS, the drop file a host writes for each call: eleven lines, CR LF or LF.
#pragma once

#include <cstdint>
#include <string>

namespace door32 {

enum class ConnectionType : int { kLocal = 0, kSerial = 1, kTelnet = 2 };

struct DropFile {
  ConnectionType connection = ConnectionType::kLocal;  // line 1
  long handle = 0;              // line 2: for telnet, an inherited socket descriptor
  long baud = 0;                // line 3
  std::string host_name;        // line 4: the host's name and version
  std::int32_t user_number = 0; // line 5: the caller's record number on the host, from 1
  std::string real_name;        // line 6
  std::string handle_name;      // line 7
  int level = 0;                // line 8: security level
  int minutes_left = 0;         // line 9
  int emulation = 0;            // line 10: 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 max graphics
  int node = 0;                 // line 11
};

// Longest line accepted, without its line end.
inline constexpr std::size_t kMaxDropLine = 255;
// Highest record number a caller may have: USER.SL2 holds a record for every number up to it.
inline constexpr std::int32_t kMaxUserNumber = 1000000;
inline constexpr int kMaxNode = 9999;

// Parses the drop file's bytes. On failure: false, and `error` says "line N: what".
bool ParseDropFile(const std::string& text, DropFile& drop, std::string& error);

}  // namespace door32
