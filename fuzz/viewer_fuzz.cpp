// Typing an archive's member: the member's name and every byte of it come from the archive, and
// reach the caller through the viewer's paging and the terminal writer.
//
// Input: a set-up byte (bit 0: the host's resident interface installed, the caller's terminal
// written too; bit 1: ANSI, else plain; bit 2: cp437, else utf8; bit 3: the caller uses colour),
// a length byte and the member's name (a '/' or a 0 in it becomes '_'), a length byte and the keys
// the caller types after choosing the member (the answers at More?), and then the member's bytes.
// The member lies in the extraction directory of a scratch directory; the caller picks it from
// the offer of every member and reads it. Checked with fuzz/terminal_oracle.h: no byte of the
// name or the member acts on a terminal, and (ANSI) each terminal shows the door's screen at the
// end; and the viewer ends (it waits for no key that never comes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/input.h"
#include "delivery/viewer.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/terminal_oracle.h"
#include "platform/crt.h"
#include "platform/testing.h"
#include "session/door.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t setup = data[0];
  std::size_t at = 1;
  const std::uint8_t name_byte = data[at++];
  const std::size_t name_length = std::min<std::size_t>(name_byte % 41, size - at);
  std::string name(reinterpret_cast<const char*>(data + at), name_length);
  at += name_length;
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") name = "MEMBER.TXT";
  std::string keys;
  if (at < size) {
    const std::uint8_t count_byte = data[at++];
    const std::size_t key_count = std::min<std::size_t>(count_byte, size - at);
    keys.assign(reinterpret_cast<const char*>(data + at), key_count);
    at += key_count;
  }

  fuzzing::EnterEmptyScratchDir();
  std::filesystem::create_directory("TEMP$$.$$");
  {
    std::ofstream member(std::filesystem::path("TEMP$$.$$") / name, std::ios::binary);
    member.write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(size - at));
  }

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

  // An empty request offers every member; Y takes the first, the only one.
  platform::FeedKeys("\rY" + keys);
  ViewTextMember();

  fuzzing::CheckTaken(local, platform::TakeTerminalOutput(), true, platform::ScreenCell, platform::CursorX(),
                      platform::CursorY());
  if (host) fuzzing::CheckTaken(caller, platform::TakeCallerOutput(), true, platform::CallerScreenCell);
  fuzzing::CloseDescriptorsLeftOpen();
  return 0;
}
