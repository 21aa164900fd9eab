// Run-time errors, the exit chain and the program's end.
//
// The failing address. A run-time error records the return address of the door's failing call
// (the platform's public functions capture their caller with __builtin_return_address, so a failed
// file open is reported where the door opened the file, not inside this layer). The address is
// made relative to the load address of the object that holds it (dladdr gives that base; for the
// door, a position-independent executable, that is the executable itself), less one so that it lies
// inside the call instruction rather than after it. The low 32 bits are shown as two 16-bit
// hexadecimal halves, SSSS:OOOO. To find the line:
//
//     addr2line -f -C -e build/orvane 0xSSSSOOOO
//
// (the two halves written together as one hexadecimal number).
#include "platform/runtime.h"

#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#include "platform/caller_address.h"
#include "platform/crt.h"
#include "platform/dos_errors.h"
#include "platform/host.h"

namespace platform {
namespace {

ExitProc exit_proc_slot = nullptr;
int exit_code = 0;
bool error_address_known = false;
std::uint32_t error_address = 0;
int pending_io_error = 0;

std::uint32_t RelativeAddress(std::uintptr_t absolute) {
  if (absolute == 0) return 0;
  std::uintptr_t address = absolute - 1;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fbase != nullptr) {
    address -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  return static_cast<std::uint32_t>(address & 0xFFFFFFFFu);
}

std::string HexWord(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

// A failure that did not come as a RunError still ends the program with a run-time error: an
// allocation that fails is the heap overflow error, an index out of range the range check error.
int CodeOfStandardException(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return kFatalHeapOverflow;
  if (dynamic_cast<const std::length_error*>(&e) != nullptr) return kFatalHeapOverflow;
  if (dynamic_cast<const std::out_of_range*>(&e) != nullptr) return 201;
  return 217;  // no entry in the report's table: reported as an unknown error
}

enum class Outcome { kNormal, kError, kHalt };

// Runs one piece of the program and records how it ended; a run-time error sets the exit code and
// the error address, a halt sets the exit code and forgets any address, as the Pascal run-time did.
Outcome RunGuarded(void (*piece)()) {
  try {
    piece();
    return Outcome::kNormal;
  } catch (const RunError& e) {
    exit_code = e.code;
    error_address_known = true;
    error_address = static_cast<std::uint32_t>(e.address);
    return Outcome::kError;
  } catch (const HaltRequest& h) {
    exit_code = h.code;
    error_address_known = false;
    error_address = 0;
    return Outcome::kHalt;
  } catch (const std::exception& e) {
    exit_code = CodeOfStandardException(e);
    error_address_known = true;
    error_address = 0;
    return Outcome::kError;
  } catch (...) {
    exit_code = 217;
    error_address_known = true;
    error_address = 0;
    return Outcome::kError;
  }
}

ExitProc current_exit_proc = nullptr;
void RunCurrentExitProc() { current_exit_proc(); }

}  // namespace

[[noreturn]] void RaiseRunErrorAt(int code, std::uintptr_t absolute_address) {
  throw RunError{code, RelativeAddress(absolute_address)};
}

[[noreturn]] __attribute__((noinline)) void RaiseRunError(int code) {
  RaiseRunErrorAt(code, ORVANE_CALLER_ADDRESS());
}

[[noreturn]] void Halt(int code) { throw HaltRequest{code}; }

ExitProc& ExitProcSlot() { return exit_proc_slot; }

int ExitCode() { return exit_code; }
bool ErrorAddressKnown() { return error_address_known; }
std::uint16_t ErrorSegment() { return static_cast<std::uint16_t>(error_address >> 16); }
std::uint16_t ErrorOffset() { return static_cast<std::uint16_t>(error_address & 0xFFFFu); }

int RunProgramMain(void (*body)()) {
  exit_code = 0;
  error_address_known = false;
  error_address = 0;
  pending_io_error = 0;

  RunGuarded(body);

  // The report and the termination line must reach someone even when nobody sees the local screen.
  MirrorToStandardError(true);

  // Each member of the chain runs once: the slot is emptied before the member runs, and a member
  // that wants its successor to run puts it back. A run-time error inside a member becomes the new
  // exit code and the chain goes on.
  while (exit_proc_slot != nullptr) {
    current_exit_proc = exit_proc_slot;
    exit_proc_slot = nullptr;
    RunGuarded(RunCurrentExitProc);
  }

  if (error_address_known) {
    const std::string line = "Runtime error " + std::to_string(exit_code) + " at " +
                             HexWord(ErrorSegment()) + ":" + HexWord(ErrorOffset()) + ".";
    // The line is the last word; if the console cannot take it either, there is nobody to tell.
    try {
      WriteLn(line);
    } catch (...) {
    }
  }
  MirrorToStandardError(false);
  RestoreTerminal();
  return exit_code & 0xFF;
}

void SetPendingIoError(int code) { pending_io_error = code; }
int PendingIoError() { return pending_io_error; }
void ClearPendingIoError() { pending_io_error = 0; }

void RaisePendingIoErrorAt(std::uintptr_t caller) {
  if (pending_io_error == 0) return;
  const int code = pending_io_error;
  pending_io_error = 0;
  RaiseRunErrorAt(code, caller);
}

__attribute__((noinline)) void RaisePendingIoError() { RaisePendingIoErrorAt(ORVANE_CALLER_ADDRESS()); }

}  // namespace platform
