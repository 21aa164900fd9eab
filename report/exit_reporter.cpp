// The exit error reporter: a plain-language explanation of a non-zero exit code, and what the
// reader should note for the programmer, written before the program is gone.
#include "report/exit_reporter.h"

#include "platform/crt.h"
#include "platform/dos_errors.h"
#include "platform/runtime.h"

namespace {

// The fallback of ErrorMessage. The lookup has no separate "not found" result, so a caller can
// tell an unknown code only by comparing with this text, and no entry of the table may carry the
// same words. The tests hold their own copy of it, which has to change together with this one.
constexpr const char* kUnknownError = "Unknown Error: Report Address and Error Code to Programmer";

// One row of the table that ErrorMessage searches by code. The code is the key and the text is
// not: 53 and 67 both read "network name not found". The order of the rows does not matter to the
// lookup as long as no code appears twice.
struct CodeText {
  // Signed 16 bits, the type of ErrorMessage's parameter, so the comparison loses nothing. A byte
  // would not do, since the lost carrier is code 300.
  std::int16_t code;
  // A string literal, so nothing has to be freed; it must not be null, because it is assigned to a
  // std::string. The text is printed as it stands, including the blank that a few entries end
  // with. The present texts are all shorter than the 80-column screen; one of more than 80
  // characters would wrap and push the advice down a row.
  const char* text;
};

// Every code the door's run-time, DOS and the serial link can end with, and its explanation.
constexpr CodeText kMessages[] = {
    {platform::kDosInvalidFunction, "DOS error: invalid function number; internal program error; "},
    {platform::kDosFileNotFound, "DOS error: file not found; file must exist"},
    {platform::kDosPathNotFound, "DOS error: path not found; subdirectory must exist"},
    {platform::kDosTooManyOpenFiles,
     "DOS error: too many open files; add to FILES=xx in CONFIG.SYS"},
    {platform::kDosAccessDenied,
     "DOS error: file access denied; check file attributes; check for SHARE"},
    {platform::kDosInvalidHandle, "DOS error: invalid file handle"},
    {platform::kDosMemoryBlocksDestroyed, "DOS error: memory control blocks destroyed"},
    {platform::kDosInsufficientMemory, "DOS error: insufficient memory"},
    {platform::kDosInvalidMemoryBlock, "DOS error: invalid memory block"},
    {platform::kDosInvalidEnvironment, "DOS error: invalid environment"},
    {platform::kDosInvalidFormat, "DOS error: invalid format"},
    {platform::kDosInvalidAccessCode,
     "DOS error: invalid file access code; this should never happen"},
    {platform::kDosInvalidData, "DOS error: invalid data"},
    {platform::kDosReservedCode, "DOS error: this error doesn't exist"},
    {platform::kDosInvalidDrive, "DOS error: invalid drive number"},
    {platform::kDosCannotRemoveCurrentDirectory, "DOS error: cannot remove current directory"},
    {platform::kDosNotSameDevice, "DOS error: cannot rename file across drives"},
    {platform::kDosNoMoreFiles, "DOS error: no more files"},
    {platform::kDosWriteProtected, "DOS error: cannot write on protected device"},
    {platform::kDosUnknownUnit, "DOS error: unknown unit"},
    {platform::kDosDriveNotReady, "DOS error: drive not ready"},
    {platform::kDosUnknownCommand, "DOS error: unknown command"},
    {platform::kDosDataError, "DOS error: data error"},
    {platform::kDosBadRequestLength, "DOS error: bad request structure length"},
    {platform::kDosSeekError, "DOS error: seek error"},
    {platform::kDosUnknownMedia, "DOS error: unknown media type"},
    {platform::kDosSectorNotFound, "DOS error: sector not found"},
    {platform::kDosPrinterOutOfPaper, "DOS error: printer paper alarm"},
    {platform::kDosWriteFault, "DOS error: write fault"},
    {platform::kDosReadFault, "DOS error: read fault"},
    {platform::kDosGeneralFailure, "DOS error: general failure"},
    {platform::kDosSharingViolation, "DOS error: sharing violation"},
    {platform::kDosLockViolation, "DOS error: lock violation"},
    {platform::kDosInvalidDiskChange, "DOS error: invalid disk change"},
    {platform::kDosFcbUnavailable, "DOS error: FCB unavailable"},
    {platform::kDosSharingBufferOverflow, "DOS error: sharing buffer overflow"},
    {platform::kDosNetworkRequestNotSupported, "DOS error: network request not supported"},
    {platform::kDosRemoteNotListening, "DOS error: remote computer not listening"},
    {platform::kDosDuplicateNetworkName, "DOS error: duplicate name on network"},
    {platform::kDosBadNetworkPath, "DOS error: network name not found"},
    {platform::kDosNetworkBusy, "DOS error: network busy"},
    {platform::kDosNetworkDeviceGone, "DOS error: network device no longer exists"},
    {platform::kDosNetBiosCommandLimit, "DOS error: net BIOS command limit exceeded"},
    {platform::kDosNetworkAdapterError, "DOS error: network adaptor hardware error"},
    {platform::kDosBadNetworkResponse, "DOS error: incorrect response from network"},
    {platform::kDosUnexpectedNetworkError, "DOS error: unexpected network error"},
    {platform::kDosIncompatibleRemoteAdapter, "DOS error: incompatible remote adaptor"},
    {platform::kDosPrintQueueFull, "DOS error: print queue full"},
    {platform::kDosNoSpaceForPrintFile, "DOS error: not enough space for print file"},
    {platform::kDosPrintFileDeleted, "DOS error: print file was deleted"},
    {platform::kDosNetworkNameDeleted, "DOS error: network name was deleted"},
    {platform::kDosNetworkAccessDenied, "DOS error: access denied"},
    {platform::kDosBadNetworkDeviceType, "DOS error: incorrect network device type"},
    {platform::kDosBadNetworkName, "DOS error: network name not found"},
    {platform::kDosNetworkNameLimit, "DOS error: network name limit exceeded"},
    {platform::kDosNetBiosSessionLimit, "DOS error: net BIOS session limit exceeded"},
    {platform::kDosTemporarilyPaused, "DOS error: temporarily paused"},
    {platform::kDosNetworkRequestRefused, "DOS error: network request not accepted"},
    {platform::kDosRedirectionPaused, "DOS error: print or disk redirection is paused"},
    {platform::kDosFileExists, "DOS error: file exists"},
    {platform::kDosCannotMakeEntry, "DOS error: cannot make directory entry"},
    {platform::kDosFailOnInt24, "DOS error: fail on INT 24"},
    {platform::kDosTooManyRedirections, "DOS error: too many redirections"},
    {platform::kDosDuplicateRedirection, "DOS error: duplicate redirection"},
    {platform::kDosInvalidPassword, "DOS error: invalid password"},
    {platform::kDosInvalidParameter, "DOS error: invalid parameter"},
    {platform::kDosNetworkDeviceFault, "DOS error: network device fault"},
    {platform::kIoReadError, "I/O error: disk read error; read past end of file. corrupted file?"},
    {platform::kIoWriteError, "I/O error: disk write error; disk full"},
    {platform::kIoFileNotAssigned, "I/O error: file not assigned, this should never happen, "},
    {platform::kIoFileNotOpen, "I/O error: file not open"},
    {platform::kIoFileNotOpenForInput, "I/O error: file not open for input"},
    {platform::kIoFileNotOpenForOutput, "I/O error: file not open for output"},
    {platform::kIoInvalidNumericFormat, "I/O error: invalid numeric format, check text file"},
    {platform::kCriticalWriteProtected, "Critical I/O error: disk is write-protected"},
    {platform::kCriticalUnknownUnit, "Critical I/O error: unkown unit"},
    {platform::kCriticalDriveNotReady, "Critical I/O error: drive not ready"},
    {platform::kCriticalUnknownCommand, "Critical I/O error: unkown command"},
    {platform::kCriticalDataError, "Critical I/O error: CRC error in data or LAN disruption"},
    {platform::kCriticalBadRequestLength, "Critical I/O error: bad drive request structure length"},
    {platform::kCriticalSeekError, "Critical I/O error: disk seek error"},
    {platform::kCriticalUnknownMedia, "Critical I/O error: unkown media type"},
    {platform::kCriticalSectorNotFound,
     "Critical I/O error: sector not found, check disk integrity"},
    {platform::kCriticalPrinterOutOfPaper, "Critical I/O error: printer out of paper, add some"},
    {platform::kCriticalWriteFault, "Critical I/O error: device write fault"},
    {platform::kCriticalReadFault, "Critical I/O error: device read fault"},
    {platform::kCriticalHardwareFailure, "Critical I/O error: hardware failure"},
    {platform::kFatalDivisionByZero, "FATAL error: division by zero, undefined"},
    {platform::kFatalRangeCheck, "FATAL error: range check error"},
    {platform::kFatalStackOverflow, "FATAL error: stack overflow"},
    {platform::kFatalHeapOverflow,
     "FATAL error: heap overflow error, program requires more free RAM"},
    {platform::kFatalInvalidPointer, "FATAL error: invalid pointer operation"},
    {platform::kFatalFloatingPointOverflow, "FATAL error: floating point operation"},
    {platform::kFatalFloatingPointUnderflow, "FATAL error: floating point underflow"},
    {platform::kFatalInvalidFloatingPointOperation,
     "FATAL error: invalid floating point operation"},
    {platform::kFatalNoOverlayManager, "FATAL error: overlay manager not installed"},
    {platform::kFatalOverlayReadError,
     "FATAL error: overlay file read error, check integrity of files"},
    {platform::kFatalObjectNotInitialised, "FATAL error: i don't say OOP, I say oops"},
    {platform::kFatalAbstractMethodCall, "FATAL error: call to abstract method, OOPs"},
    {platform::kFatalStreamRegistration, "FATAL error: stream registration error, OOPs"},
    {platform::kFatalCollectionIndex, "FATAL error: collection index out of range, OOPs"},
    {platform::kFatalCollectionOverflow, "FATAL error: collection overflow error, OOPs"},
    {platform::kCarrierLost, "MODEM error: Carrier Lost -- Aborting"},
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

// Searches the table from front to back and returns a copy that the caller owns. There is no
// failing input: 53 meets its entry and gives the network name text, while 0, 37 and -2 meet none
// and keep the unknown-error text set before the loop.
std::string ErrorMessage(std::int16_t code) {
  std::string text = kUnknownError;
  for (const CodeText& entry : kMessages) {
    // The loop does not stop at a match, so if a code were entered twice the later row would win.
    // Each match replaces the whole text and nothing is appended.
    if (entry.code == code) text = entry.text;
  }
  return text;
}

// Called through the exit slot once the program is ending, whether by a normal return, Halt or a
// run-time error. It depends on InstallExitReporter having filled saved_exit_proc. It does not
// call the next member itself: it only puts it back into the slot, and the run-time goes on from
// there when this function returns. The report therefore stands on the screen before the rest of
// the chain runs.
void ExitReporter() {
  // Hand the chain on first: the rest of it runs after the report, and a failure while the report
  // is written cannot bring the reporter back.
  platform::ExitProcSlot() = saved_exit_proc;
  const int code = platform::ExitCode();
  // A normal end leaves the screen untouched, without even a line end. The return has to come
  // after the slot was restored, or the older members of the chain would be skipped on every
  // normal exit.
  if (code == 0) return;
  // This is the first write of the report, so an I/O error still pending from the program surfaces
  // here. With error 5 pending after Halt(1), the run ends with code 5, none of the lines below is
  // written, and the chain goes on with the saved member.
  platform::WriteLn();  // closes the line the cursor is on
  // The cast is exact for codes from -32768 to 32767, which covers the whole table. A code without
  // an entry, such as 255, still gets a line, namely the unknown-error text.
  platform::WriteLn(ErrorMessage(static_cast<std::int16_t>(code)));
  // The address and number the reader is asked to record are not printed here. After a run-time
  // error they come from the run-time's own termination line, which follows the report; a stop
  // through Halt has no such line.
  for (const char* line : kAdvice) platform::WriteLn(line);
}

// Puts the reporter at the head of the exit chain. It must run once per program run: a second call
// while ExitReporter is in the slot would save the reporter as its own successor, and the older
// member would be lost. Failures before this call are not explained, which is why it belongs at
// the very start.
void InstallExitReporter() {
  // Has to be read before the slot is overwritten below. A null slot is a valid value: it is saved
  // and later put back as null, and the chain then ends after the report.
  saved_exit_proc = platform::ExitProcSlot();
  // A procedure installed later that saves the slot in the same way runs before the reporter, so
  // whatever it prints stands above the report.
  platform::ExitProcSlot() = ExitReporter;
}
