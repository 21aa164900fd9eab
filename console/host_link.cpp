// The door's side of the host's resident interface (platform/host_protocol.h).
//
// Exchanging the video and keyboard vectors the host took over with the current ones takes the host
// out of the path of local-only output, and exchanging them again puts it back.
#include "console/host_link.h"

#include "platform/host_protocol.h"

namespace {

using platform::kBlockConfirmation;
using platform::kBlockQueryService;
using platform::kCarrierService;
using platform::kExtractionNoticeService;
using platform::kHostServiceVector;
using platform::kKeyboardSlotOffset;
using platform::kKeyboardVector;
using platform::kSlotsInUseOffset;
using platform::kVideoSlotOffset;
using platform::kVideoVector;

void ExchangeWithSlot(std::uint8_t vector, std::uint16_t slot_offset) {
  const platform::FarPtr block = HostLink().host_block;
  const platform::FarPtr current = platform::GetIntVec(vector);
  platform::SetIntVec(vector, platform::ReadFarPointer(block, slot_offset));
  platform::WriteFarPointer(block, slot_offset, current);
}

}  // namespace

HostLinkState& HostLink() {
  static HostLinkState state;
  return state;
}

void HostLinkStartup() {
  HostLinkState& link = HostLink();
  link = HostLinkState{};
  link.host_present = platform::GetIntVec(platform::kHostSignatureVector) == platform::kHostSignature;
  if (!link.host_present) return;
  platform::Registers regs;
  regs.ax = kBlockQueryService;
  regs.cx = 0;
  platform::Intr(kHostServiceVector, regs);
  if (regs.cx == kBlockConfirmation) {
    link.has_block = true;
    link.host_block = platform::FarPtr{regs.ax, regs.bx};
  }
}

bool Carrier() {
  if (!HostLink().host_present) return true;
  platform::Registers regs;
  regs.ax = kCarrierService;
  platform::Intr(kHostServiceVector, regs);
  return regs.bx == 1;
}

void SwapScreenHooks() {
  const HostLinkState& link = HostLink();
  if (!link.has_block) return;
  if (platform::ReadFarByte(link.host_block, kSlotsInUseOffset) == 0) return;
  ExchangeWithSlot(kVideoVector, kVideoSlotOffset);
  ExchangeWithSlot(kKeyboardVector, kKeyboardSlotOffset);
}

void NoticeExtraction() {
  if (!HostLink().host_present) return;
  platform::Registers regs;
  regs.ax = kExtractionNoticeService;
  platform::Intr(kHostServiceVector, regs);
}
