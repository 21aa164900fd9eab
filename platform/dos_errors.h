// The codes a failure of the door is known by: the DOS error codes, and the run-time error codes of
// the Pascal run-time (I/O, critical and fatal errors), plus the lost carrier. One table, used by
// the platform that raises them, by the host data and archive handling that raise their own, and by
// the exit error reporter that explains them.
#pragma once

namespace platform {

// DOS errors.
inline constexpr int kDosInvalidFunction = 1;
inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpenFiles = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosInvalidHandle = 6;
inline constexpr int kDosMemoryBlocksDestroyed = 7;
inline constexpr int kDosInsufficientMemory = 8;
inline constexpr int kDosInvalidMemoryBlock = 9;
inline constexpr int kDosInvalidEnvironment = 10;
inline constexpr int kDosInvalidFormat = 11;
inline constexpr int kDosInvalidAccessCode = 12;
inline constexpr int kDosInvalidData = 13;
inline constexpr int kDosReservedCode = 14;
inline constexpr int kDosInvalidDrive = 15;
inline constexpr int kDosCannotRemoveCurrentDirectory = 16;
inline constexpr int kDosNotSameDevice = 17;
inline constexpr int kDosNoMoreFiles = 18;
inline constexpr int kDosWriteProtected = 19;
inline constexpr int kDosUnknownUnit = 20;
inline constexpr int kDosDriveNotReady = 21;
inline constexpr int kDosUnknownCommand = 22;
inline constexpr int kDosDataError = 23;
inline constexpr int kDosBadRequestLength = 24;
inline constexpr int kDosSeekError = 25;
inline constexpr int kDosUnknownMedia = 26;
inline constexpr int kDosSectorNotFound = 27;
inline constexpr int kDosPrinterOutOfPaper = 28;
inline constexpr int kDosWriteFault = 29;
inline constexpr int kDosReadFault = 30;
inline constexpr int kDosGeneralFailure = 31;
inline constexpr int kDosSharingViolation = 32;
inline constexpr int kDosLockViolation = 33;
inline constexpr int kDosInvalidDiskChange = 34;
inline constexpr int kDosFcbUnavailable = 35;
inline constexpr int kDosSharingBufferOverflow = 36;
inline constexpr int kDosNetworkRequestNotSupported = 50;
inline constexpr int kDosRemoteNotListening = 51;
inline constexpr int kDosDuplicateNetworkName = 52;
inline constexpr int kDosBadNetworkPath = 53;
inline constexpr int kDosNetworkBusy = 54;
inline constexpr int kDosNetworkDeviceGone = 55;
inline constexpr int kDosNetBiosCommandLimit = 56;
inline constexpr int kDosNetworkAdapterError = 57;
inline constexpr int kDosBadNetworkResponse = 58;
inline constexpr int kDosUnexpectedNetworkError = 59;
inline constexpr int kDosIncompatibleRemoteAdapter = 60;
inline constexpr int kDosPrintQueueFull = 61;
inline constexpr int kDosNoSpaceForPrintFile = 62;
inline constexpr int kDosPrintFileDeleted = 63;
inline constexpr int kDosNetworkNameDeleted = 64;
inline constexpr int kDosNetworkAccessDenied = 65;
inline constexpr int kDosBadNetworkDeviceType = 66;
inline constexpr int kDosBadNetworkName = 67;
inline constexpr int kDosNetworkNameLimit = 68;
inline constexpr int kDosNetBiosSessionLimit = 69;
inline constexpr int kDosTemporarilyPaused = 70;
inline constexpr int kDosNetworkRequestRefused = 71;
inline constexpr int kDosRedirectionPaused = 72;
inline constexpr int kDosFileExists = 80;
inline constexpr int kDosCannotMakeEntry = 82;
inline constexpr int kDosFailOnInt24 = 83;
inline constexpr int kDosTooManyRedirections = 84;
inline constexpr int kDosDuplicateRedirection = 85;
inline constexpr int kDosInvalidPassword = 86;
inline constexpr int kDosInvalidParameter = 87;
inline constexpr int kDosNetworkDeviceFault = 88;

// I/O errors of the run-time.
inline constexpr int kIoReadError = 100;  // a read past the end, or a short read
inline constexpr int kIoWriteError = 101;  // a short write: the disk is full
inline constexpr int kIoFileNotAssigned = 102;
inline constexpr int kIoFileNotOpen = 103;
inline constexpr int kIoFileNotOpenForInput = 104;
inline constexpr int kIoFileNotOpenForOutput = 105;
inline constexpr int kIoInvalidNumericFormat = 106;

// Critical errors of a device.
inline constexpr int kCriticalWriteProtected = 150;
inline constexpr int kCriticalUnknownUnit = 151;
inline constexpr int kCriticalDriveNotReady = 152;
inline constexpr int kCriticalUnknownCommand = 153;
inline constexpr int kCriticalDataError = 154;
inline constexpr int kCriticalBadRequestLength = 155;
inline constexpr int kCriticalSeekError = 156;
inline constexpr int kCriticalUnknownMedia = 157;
inline constexpr int kCriticalSectorNotFound = 158;
inline constexpr int kCriticalPrinterOutOfPaper = 159;
inline constexpr int kCriticalWriteFault = 160;
inline constexpr int kCriticalReadFault = 161;
inline constexpr int kCriticalHardwareFailure = 162;

// Fatal errors of the run-time.
inline constexpr int kFatalDivisionByZero = 200;
inline constexpr int kFatalRangeCheck = 201;
inline constexpr int kFatalStackOverflow = 202;
inline constexpr int kFatalHeapOverflow = 203;  // an allocation that failed
inline constexpr int kFatalInvalidPointer = 204;
inline constexpr int kFatalFloatingPointOverflow = 205;
inline constexpr int kFatalFloatingPointUnderflow = 206;
inline constexpr int kFatalInvalidFloatingPointOperation = 207;
inline constexpr int kFatalNoOverlayManager = 208;
inline constexpr int kFatalOverlayReadError = 209;
inline constexpr int kFatalObjectNotInitialised = 210;
inline constexpr int kFatalAbstractMethodCall = 211;
inline constexpr int kFatalStreamRegistration = 212;
inline constexpr int kFatalCollectionIndex = 213;
inline constexpr int kFatalCollectionOverflow = 214;

// The serial link.
inline constexpr int kCarrierLost = 300;

}  // namespace platform
