// The exit error reporter: a plain-language explanation of a non-zero exit code, and what the
// reader should note for the programmer, written before the program is gone.
#include "report/exit_reporter.h"


#include "platform/crt.h"
#include "platform/runtime.h"

namespace {

constexpr const char* kUnknownError = "Unknown Error: Report Address and Error Code to Programmer";

struct CodeText {
  std::int16_t code;
  const char* text;
};

// Every code the door's run-time, DOS and the serial link can end with, and its explanation.
constexpr CodeText kMessages[] = {
    {1, "DOS error: invalid function number; internal program error; "},
    {2, "DOS error: file not found; file must exist"},
    {3, "DOS error: path not found; subdirectory must exist"},
    {4, "DOS error: too many open files; add to FILES=xx in CONFIG.SYS"},
    {5, "DOS error: file access denied; check file attributes; check for SHARE"},
    {6, "DOS error: invalid file handle"},
    {7, "DOS error: memory control blocks destroyed"},
    {8, "DOS error: insufficient memory"},
    {9, "DOS error: invalid memory block"},
    {10, "DOS error: invalid environment"},
    {11, "DOS error: invalid format"},
    {12, "DOS error: invalid file access code; this should never happen"},
    {13, "DOS error: invalid data"},
    {14, "DOS error: this error doesn't exist"},
    {15, "DOS error: invalid drive number"},
    {16, "DOS error: cannot remove current directory"},
    {17, "DOS error: cannot rename file across drives"},
    {18, "DOS error: no more files"},
    {19, "DOS error: cannot write on protected device"},
    {20, "DOS error: unknown unit"},
    {21, "DOS error: drive not ready"},
    {22, "DOS error: unknown command"},
    {23, "DOS error: data error"},
    {24, "DOS error: bad request structure length"},
    {25, "DOS error: seek error"},
    {26, "DOS error: unknown media type"},
    {27, "DOS error: sector not found"},
    {28, "DOS error: printer paper alarm"},
    {29, "DOS error: write fault"},
    {30, "DOS error: read fault"},
    {31, "DOS error: general failure"},
    {32, "DOS error: sharing violation"},
    {33, "DOS error: lock violation"},
    {34, "DOS error: invalid disk change"},
    {35, "DOS error: FCB unavailable"},
    {36, "DOS error: sharing buffer overflow"},
    {50, "DOS error: network request not supported"},
    {51, "DOS error: remote computer not listening"},
    {52, "DOS error: duplicate name on network"},
    {53, "DOS error: network name not found"},
    {54, "DOS error: network busy"},
    {55, "DOS error: network device no longer exists"},
    {56, "DOS error: net BIOS command limit exceeded"},
    {57, "DOS error: network adaptor hardware error"},
    {58, "DOS error: incorrect response from network"},
    {59, "DOS error: unexpected network error"},
    {60, "DOS error: incompatible remote adaptor"},
    {61, "DOS error: print queue full"},
    {62, "DOS error: not enough space for print file"},
    {63, "DOS error: print file was deleted"},
    {64, "DOS error: network name was deleted"},
    {65, "DOS error: access denied"},
    {66, "DOS error: incorrect network device type"},
    {67, "DOS error: network name not found"},
    {68, "DOS error: network name limit exceeded"},
    {69, "DOS error: net BIOS session limit exceeded"},
    {70, "DOS error: temporarily paused"},
    {71, "DOS error: network request not accepted"},
    {72, "DOS error: print or disk redirection is paused"},
    {80, "DOS error: file exists"},
    {82, "DOS error: cannot make directory entry"},
    {83, "DOS error: fail on INT 24"},
    {84, "DOS error: too many redirections"},
    {85, "DOS error: duplicate redirection"},
    {86, "DOS error: invalid password"},
    {87, "DOS error: invalid parameter"},
    {88, "DOS error: network device fault"},
    {100, "I/O error: disk read error; read past end of file. corrupted file?"},
    {101, "I/O error: disk write error; disk full"},
    {102, "I/O error: file not assigned, this should never happen, "},
    {103, "I/O error: file not open"},
    {104, "I/O error: file not open for input"},
    {105, "I/O error: file not open for output"},
    {106, "I/O error: invalid numeric format, check text file"},
    {150, "Critical I/O error: disk is write-protected"},
    {151, "Critical I/O error: unkown unit"},
    {152, "Critical I/O error: drive not ready"},
    {153, "Critical I/O error: unkown command"},
    {154, "Critical I/O error: CRC error in data or LAN disruption"},
    {155, "Critical I/O error: bad drive request structure length"},
    {156, "Critical I/O error: disk seek error"},
    {157, "Critical I/O error: unkown media type"},
    {158, "Critical I/O error: sector not found, check disk integrity"},
    {159, "Critical I/O error: printer out of paper, add some"},
    {160, "Critical I/O error: device write fault"},
    {161, "Critical I/O error: device read fault"},
    {162, "Critical I/O error: hardware failure"},
    {200, "FATAL error: division by zero, undefined"},
    {201, "FATAL error: range check error"},
    {202, "FATAL error: stack overflow"},
    {203, "FATAL error: heap overflow error, program requires more free RAM"},
    {204, "FATAL error: invalid pointer operation"},
    {205, "FATAL error: floating point operation"},
    {206, "FATAL error: floating point underflow"},
    {207, "FATAL error: invalid floating point operation"},
    {208, "FATAL error: overlay manager not installed"},
    {209, "FATAL error: overlay file read error, check integrity of files"},
    {210, "FATAL error: i don't say OOP, I say oops"},
    {211, "FATAL error: call to abstract method, OOPs"},
    {212, "FATAL error: stream registration error, OOPs"},
    {213, "FATAL error: collection index out of range, OOPs"},
    {214, "FATAL error: collection overflow error, OOPs"},
    {300, "MODEM error: Carrier Lost -- Aborting"},
};

// The bullet is the PC character set's small square (byte 254).
constexpr const char* kAdvice[] = {
    "If you require assistance:",
    " \xFE Record this Message",
    " \xFE Record the Address listed (xxxx:yyyy)",
    " \xFE Record the Error Number",
    " \xFE Report to Programmer",
};

// The exit chain's member that ran before the reporter was installed.
platform::ExitProc saved_exit_proc = nullptr;

}  // namespace

std::string ErrorMessage(std::int16_t code) {
  std::string text = kUnknownError;
  for (const CodeText& entry : kMessages) {
    if (entry.code == code) text = entry.text;
  }
  return text;
}

void ExitReporter() {
  // Hand the chain on first: the rest of it runs after the report, and a failure while the report
  // is written cannot bring the reporter back.
  platform::ExitProcSlot() = saved_exit_proc;
  const int code = platform::ExitCode();
  if (code == 0) return;
  platform::WriteLn();  // closes the line the cursor is on
  platform::WriteLn(ErrorMessage(static_cast<std::int16_t>(code)));
  for (const char* line : kAdvice) platform::WriteLn(line);
}

void InstallExitReporter() {
  saved_exit_proc = platform::ExitProcSlot();
  platform::ExitProcSlot() = ExitReporter;
}
