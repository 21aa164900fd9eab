// Listing an archive's members: their names, sizes and times come from the archive and reach the
// caller through the listing's columns, its paging and the terminal writer.
//
// Input: a set-up byte (bit 0: the host's resident interface installed, the caller's terminal
// written too; bit 1: ANSI, else plain; bit 2: cp437, else utf8; bit 3: the caller uses colour),
// then members, each a length byte, the name (a '/' or a 0 in it becomes '_'), a length byte of
// its contents and a 32-bit little-endian modification time (signed, in units of 3 seconds, so
// that the times run from before 1980 to after 2107, the ends of the DOS time); a length byte of 0
// ends the members and the rest is the keys the caller types (the answers at More?). Checked with
// fuzz/terminal_oracle.h: no byte of a name acts on a terminal, and (ANSI) each terminal shows the
// door's screen at the end; and the listing ends.
#include <sys/time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/input.h"
#include "delivery/listing.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/terminal_oracle.h"
#include "platform/crt.h"
#include "platform/testing.h"
#include "session/door.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t setup = data[0];
  std::size_t at = 1;

  fuzzing::EnterEmptyScratchDir();
  const std::filesystem::path dir = "TEMP$$.$$";
  std::filesystem::create_directory(dir);
  while (at < size && data[at] != 0) {
    const std::uint8_t length_byte = data[at++];
    const std::size_t length = std::min<std::size_t>(length_byte % 41, size - at);
    std::string name(reinterpret_cast<const char*>(data + at), length);
    at += length;
    for (char& c : name)
      if (c == '/' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == ".." || at + 5 > size) break;
    const std::size_t contents = data[at++];
    std::int32_t seconds = 0;
    for (int i = 0; i < 4; ++i) seconds |= static_cast<std::int32_t>(data[at + i]) << (8 * i);
    at += 4;
    const std::filesystem::path path = dir / name;
    std::ofstream(path, std::ios::binary) << std::string(contents, 'x');
    // Three times the value: from before 1980 to after 2107, the ends of the DOS time.
    const time_t when = static_cast<time_t>(seconds) * 3;
    const timeval times[2] = {{when, 0}, {when, 0}};
    ::utimes(path.c_str(), times);
  }
  if (at < size) ++at;
  const std::string keys(reinterpret_cast<const char*>(data) + at, size - at);

  const bool host = (setup & 1) != 0;
  fuzzing::WatchedTerminal local, caller;
  fuzzing::SetUpWatchedConsole(host, (setup & 2) != 0,
                               (setup & 4) != 0 ? platform::Charset::kCp437 : platform::Charset::kUtf8,
                               local, caller);
  const bool colour = (setup & 8) != 0;
  Door() = DoorState{};
  Door().config.caller.uses_colour = colour ? 1 : 0;
  Console() = ConsoleSettings{};
  Console().colour_mode = colour;

  platform::FeedKeys(keys);
  ListArchive();

  fuzzing::CheckTaken(local, platform::TakeTerminalOutput(), true, platform::ScreenCell, platform::CursorX(),
                      platform::CursorY());
  if (host) fuzzing::CheckTaken(caller, platform::TakeCallerOutput(), true, platform::CallerScreenCell);
  fuzzing::CloseDescriptorsLeftOpen();
  return 0;
}
