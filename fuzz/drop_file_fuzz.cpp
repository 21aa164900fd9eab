// The DOOR32.SYS reader of the front end on whatever a host (or anyone who can write the file)
// puts in the drop file.
//
// Input: the drop file's bytes, as they are. Checked: a file read is either taken, with every
// number in its range and no text empty, longer than a line may be or holding a control
// character, or refused with one line that names the line it stopped at.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "door32/drop_file.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "drop file reader: %s: %s\n", what, detail.c_str());
  std::abort();
}

void CheckText(const std::string& text, const char* what) {
  if (text.empty() || text.size() > door32::kMaxDropLine) Fail("a text of a bad length taken", what);
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 32 && c != '\t') || byte == 127) Fail("a control character taken", what);
  }
  if (text.front() == ' ' || text.back() == ' ') Fail("blanks kept around a text", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  door32::DropFile drop;
  std::string error;
  if (!door32::ParseDropFile(text, drop, error)) {
    if (error.rfind("line ", 0) != 0) Fail("an error that names no line", error);
    if (error.find('\n') != std::string::npos || error.find('\r') != std::string::npos)
      Fail("an error of more than one line", error);
    return 0;
  }
  const int connection = static_cast<int>(drop.connection);
  if (connection < 0 || connection > 2) Fail("a connection type out of range", std::to_string(connection));
  if (drop.handle < 0 || drop.baud < 0) Fail("a negative handle or baud rate", std::to_string(drop.handle));
  if (drop.user_number < 1 || drop.user_number > door32::kMaxUserNumber)
    Fail("a record number out of range", std::to_string(drop.user_number));
  if (drop.level < 0 || drop.level > 32767) Fail("a level out of range", std::to_string(drop.level));
  if (drop.minutes_left < 0 || drop.minutes_left > 65535) Fail("minutes out of range", std::to_string(drop.minutes_left));
  if (drop.emulation < 0 || drop.emulation > 4) Fail("an emulation out of range", std::to_string(drop.emulation));
  if (drop.node < 0 || drop.node > door32::kMaxNode) Fail("a node out of range", std::to_string(drop.node));
  CheckText(drop.host_name, "the host's name");
  CheckText(drop.real_name, "the real name");
  CheckText(drop.handle_name, "the handle");
  return 0;
}
