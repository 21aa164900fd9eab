// The console probe: the door's console routines on their own, in a real terminal.
//
// It draws the status line (caller "PROBE USER", allowance to 14:05), asks "Name: " with the line
// editor (12 characters, white on blue), answers "Got [name]", offers "Yes No Abort" with the choice
// bar, answers "Choice N", then waits for one more key and clears the status line. The caller's
// colour flag is on unless PROBE_PLAIN is set. The platform settings apply (ORVANE_HOST etc.).
//
// PROBE_DUMP=prefix: on every pass of every wait, the screen models are written to prefix.local
// and prefix.caller (25 lines of 80 cells as four hex digits, glyph then attribute, and a last line
// "cursor X Y"), so that a test can compare a terminal emulator's screen with the model.
// PROBE_IDLE=1: only the line editor, waiting until the caller is gone (for measuring idle load).
//
// Exit status: 0 after the last key, 3 when the caller went away during a wait.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "console/caller_colours.h"
#include "console/host_link.h"
#include "console/input.h"
#include "platform/crt.h"
#include "platform/host.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "platform/testing.h"
#include "session/door.h"
#include "session/status_line.h"

namespace {

const char* dump_prefix = nullptr;

void DumpScreen(const std::string& path, platform::Cell (*cell_at)(int, int), int x, int y) {
  std::ofstream out(path + ".tmp", std::ios::trunc);
  char hex[8];
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const platform::Cell cell = cell_at(column, row);
      std::snprintf(hex, sizeof hex, "%02X%02X", cell.glyph, cell.attr);
      out << hex;
    }
    out << '\n';
  }
  out << "cursor " << x << ' ' << y << '\n';
  out.close();
  std::rename((path + ".tmp").c_str(), path.c_str());  // a reader never sees half a dump
}

bool ProbeOnline() {
  if (dump_prefix != nullptr) {
    DumpScreen(std::string(dump_prefix) + ".local", platform::ScreenCell, platform::CursorX(),
               platform::CursorY());
    DumpScreen(std::string(dump_prefix) + ".caller", platform::CallerScreenCell, 0, 0);
  }
  return Carrier() && !platform::ConnectionLost();
}

void GiveUpWhenGone() {
  if (!ProbeOnline()) platform::Halt(3);
}

void ProbeMain() {
  platform::StartConsole();
  ConsoleSettingsStartup();
  HostLinkStartup();
  const bool colour = std::getenv("PROBE_PLAIN") == nullptr;
  dump_prefix = std::getenv("PROBE_DUMP");
  platform::SetCallerTerminalAnsi(colour);

  Door().user.user_name = "PROBE USER";
  Door().end_minute = 14 * 60 + 5;
  ConsoleSettings& console = Console();
  console.colour_mode = colour;
  console.hook_enabled = true;
  console.online_hook = ProbeOnline;
  console.insert_mode = false;

  DrawStatusLine();
  platform::UseBiosOutput(true);

  CallerForeground(platform::kYellow);
  platform::Write("Name: ");
  std::string name = "(none)";
  LineEditor(12, name);
  GiveUpWhenGone();
  if (std::getenv("PROBE_IDLE") != nullptr) {
    platform::WriteLn();
    ClearStatusLine();
    return;
  }

  CallerForeground(platform::kLightGray);
  platform::WriteLn();
  platform::WriteLn("Got [" + name + "]");
  platform::Write("Choose: ");
  std::uint8_t choice = 0;
  ChoiceBar(3, "Yes No Abort", choice);
  GiveUpWhenGone();
  CallerForeground(platform::kLightGray);
  platform::WriteLn();
  platform::WriteLn("Choice " + std::to_string(choice));
  platform::Write("Press a key");
  for (;;) {
    GiveUpWhenGone();
    if (platform::KeyPressed()) break;
  }
  platform::ReadKey();
  platform::WriteLn();
  ClearStatusLine();
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::HandleCommandLine(argc, argv)) return 0;
  platform::LoadSettingsOrExit();
  return platform::RunProgramMain(ProbeMain);
}
