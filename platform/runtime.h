// Run-time errors, the exit chain and the program's end, as the Pascal run-time had them.
//
// A failure that ends the program travels as one RunError to RunProgramMain, which runs the exit
// chain (the exit error reporter sits in it), writes "Runtime error N at SSSS:OOOO." and ends the
// process with N's low byte. An orderly stop (Halt) runs the exit chain without that line.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Thrown for a run-time error; nothing else in the door throws.
struct RunError {
  int code = 0;
  std::uintptr_t address = 0;  // code address of the failing call, relative to the load address
};

// Thrown by Halt; carries the exit code of an orderly stop.
struct HaltRequest {
  int code = 0;
};

// Ends the program with run-time error `code` at the caller's address.
[[noreturn]] void RaiseRunError(int code);
[[noreturn]] void RaiseRunErrorAt(int code, std::uintptr_t absolute_address);

// Ends the program in order with `code` (the exit chain runs, no termination line).
[[noreturn]] void Halt(int code);

// The exit chain: one slot holding the procedure to run at the end. A unit that wants to run at the
// end saves the slot's value and puts its own procedure there; its procedure puts the saved value
// back first.
using ExitProc = void (*)();
ExitProc& ExitProcSlot();

// The exit code while the exit chain runs (0 for a normal end).
int ExitCode();
// The failing address while the exit chain runs after a run-time error (ErrorAddr), else 0.
bool ErrorAddressKnown();
std::uint16_t ErrorSegment();
std::uint16_t ErrorOffset();

// Runs `body` as the program's main block and ends the way the Pascal run-time did. Returns the
// process status (the exit code's low byte). Also used by tests to run a small program in-process.
int RunProgramMain(void (*body)());

// The pending error of a failed directory removal (the Pascal InOutRes). SetPendingIoError keeps
// it; RaisePendingIoError raises it if one is pending (called before the next file erasure or
// console output).
void SetPendingIoError(int code);
int PendingIoError();
void RaisePendingIoError();
// Inside the platform layer: the same, raised at `caller` (the door's call).
void RaisePendingIoErrorAt(std::uintptr_t caller);
void ClearPendingIoError();

}  // namespace platform
