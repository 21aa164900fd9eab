// The terminal writer on arbitrary text: member names, typed members and host fields all reach the
// caller through the console's Write, and none of their bytes may act on the caller's terminal.
//
// Input: one set-up byte (bit 0: the host's resident interface installed, the caller's terminal
// then written too; bit 1: ANSI, else plain; bit 2: cp437, else utf8), then operations of the
// console (writes of any bytes, cursor moves, windows, clears, colours, BIOS output on or off),
// each an operation byte and its arguments (FuzzedDataProvider).
//
// Checked on every terminal's output, each time it is taken, with fuzz/terminal_oracle.h: no byte of
// the text acts on the terminal, and (ANSI, at the end of the input) the terminal shows the model.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz/terminal_oracle.h"
#include "platform/crt.h"
#include "platform/testing.h"

namespace {

using fuzzing::WatchedTerminal;

// Every take checks the bytes; the last one compares the screens too (comparing after every take
// would cost most of the run).
void TakeAndCheck(WatchedTerminal& local, WatchedTerminal* caller, bool compare) {
  fuzzing::CheckTaken(local, platform::TakeTerminalOutput(), compare, platform::ScreenCell,
                      platform::CursorX(), platform::CursorY());
  if (caller != nullptr)
    fuzzing::CheckTaken(*caller, platform::TakeCallerOutput(), compare, platform::CallerScreenCell);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t setup = in.ConsumeIntegral<std::uint8_t>();
  const bool host = (setup & 1) != 0;
  WatchedTerminal local, caller;  // the caller's terminal: the same mode, utf8
  SetUpWatchedConsole(host, (setup & 2) != 0,
                      (setup & 4) != 0 ? platform::Charset::kCp437 : platform::Charset::kUtf8, local, caller);

  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 10)) {
      case 0:
      case 1:
      case 2:
        platform::Write(in.ConsumeRandomLengthString(300));
        break;
      case 3:
        platform::WriteLn(in.ConsumeRandomLengthString(100));
        break;
      case 4: {
        const int x = in.ConsumeIntegralInRange(-1, 82);
        platform::GotoXY(x, in.ConsumeIntegralInRange(-1, 27));
        break;
      }
      case 5: {
        const int x1 = in.ConsumeIntegralInRange(0, 82), y1 = in.ConsumeIntegralInRange(0, 27);
        const int x2 = in.ConsumeIntegralInRange(0, 82), y2 = in.ConsumeIntegralInRange(0, 27);
        platform::Window(x1, y1, x2, y2);
        break;
      }
      case 6:
        if (in.ConsumeBool()) {
          platform::ClrScr();
        } else {
          platform::ClrEol();
        }
        break;
      case 7:
        platform::TextColor(in.ConsumeIntegralInRange(0, 31));
        platform::TextBackground(in.ConsumeIntegralInRange(0, 7));
        break;
      case 8:
        platform::UseBiosOutput(in.ConsumeBool());
        break;
      default:
        TakeAndCheck(local, host ? &caller : nullptr, false);
        break;
    }
  }
  TakeAndCheck(local, host ? &caller : nullptr, true);
  platform::UseBiosOutput(false);
  return 0;
}
