// The replacement for the host's resident interface.
#include "platform/host_replacement.h"

#include "platform/console_io.h"
#include "platform/host_protocol.h"
#include "platform/vectors.h"

namespace platform {
namespace {

constexpr FarPtr kHostServiceEntry{0xC800, 0x0100};
constexpr FarPtr kHostVideoHook{0xC800, 0x0200};
constexpr FarPtr kHostKeyboardHook{0xC800, 0x0300};

struct HostReplacement {
  bool installed = false;
  FarPtr block;
  FarPtr bios_video;     // what the hooks pass on to
  FarPtr bios_keyboard;
};

HostReplacement& Host() {
  static HostReplacement host;
  return host;
}

// Service 2: BX = 1 while the carrier is present, else 0. Service 12: the extraction notice, which
// the caller does not see. Service 199 with CX = 0: CX = 736Ch, AX:BX = the data block.
void HostService(Registers& regs) {
  switch (regs.ax) {
    case kCarrierService:
      regs.bx = ConnectionLostFlag() ? 0 : 1;
      break;
    case kExtractionNoticeService:
      break;
    case kBlockQueryService:
      if (regs.cx == 0) {
        regs.cx = kBlockConfirmation;
        regs.ax = Host().block.segment;
        regs.bx = Host().block.offset;
      }
      break;
    default:
      break;
  }
}

// Every video operation reaches the caller's screen, then the local one (whose answers count).
void HostVideoHook(Registers& regs) {
  Registers for_caller = regs;
  VideoService(CallerDisplay(), for_caller);
  CallHandlerAt(Host().bios_video, regs);
}

bool LocalKeyWaiting(Registers& regs) {
  Registers check;
  check.ax = 0x0100;
  check.flags = kZeroFlag;
  CallHandlerAt(Host().bios_keyboard, check);
  if (check.flags & kZeroFlag) return false;
  regs.ax = check.ax;
  return true;
}

// The caller's keys first, then the local keyboard's.
void HostKeyboardHook(Registers& regs) {
  const std::uint8_t service = static_cast<std::uint8_t>(regs.ax >> 8);
  KeySource& caller = CallerKeyboard();
  std::uint16_t key = 0;
  switch (service) {
    case 0x00:
    case 0x10:
      for (;;) {
        if (KeySourceCheck(caller, kWaitForChange, key)) {
          regs.ax = KeySourceRead(caller);
          return;
        }
        Registers local;
        if (LocalKeyWaiting(local)) {
          local.ax = static_cast<std::uint16_t>(service << 8);
          CallHandlerAt(Host().bios_keyboard, local);
          regs.ax = local.ax;
          return;
        }
      }
    case 0x01:
    case 0x11:
      if (KeySourceCheck(caller, kWaitForChange, key)) {
        regs.ax = key;
        regs.flags = static_cast<std::uint16_t>(regs.flags & ~kZeroFlag);
        return;
      }
      CallHandlerAt(Host().bios_keyboard, regs);
      return;
    default:
      CallHandlerAt(Host().bios_keyboard, regs);
  }
}

}  // namespace

void InstallHostReplacement() {
  HostReplacement& host = Host();
  host.block = AllocateFarBlock(kHostBlockSize);
  host.bios_video = GetIntVec(kVideoVector);
  host.bios_keyboard = GetIntVec(kKeyboardVector);
  RegisterHandler(kHostServiceEntry, HostService);
  RegisterHandler(kHostVideoHook, HostVideoHook);
  RegisterHandler(kHostKeyboardHook, HostKeyboardHook);
  WriteFarByte(host.block, kSlotsInUseOffset, 1);
  WriteFarPointer(host.block, kVideoSlotOffset, host.bios_video);
  WriteFarPointer(host.block, kKeyboardSlotOffset, host.bios_keyboard);
  SetIntVec(kHostSignatureVector, kHostSignature);
  SetIntVec(kHostServiceVector, kHostServiceEntry);
  SetIntVec(kVideoVector, kHostVideoHook);
  SetIntVec(kKeyboardVector, kHostKeyboardHook);
  host.installed = true;
}

bool HostReplacementInstalled() { return Host().installed; }

void ResetHostReplacement() { Host() = HostReplacement{}; }

}  // namespace platform
