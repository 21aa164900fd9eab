// The door's side of the host's resident interface.
//
// The host marks its presence with a signature in the vector of interrupt 79h (never called) and
// offers its services through interrupt 7Eh, the service number in AX. Its data block holds the
// video and keyboard vectors it took over; exchanging them with the current ones takes the host out
// of the path of local-only output, and exchanging them again puts it back.
#include "console/host_link.h"

namespace {

constexpr std::uint8_t kSignatureVector = 0x79;
constexpr std::uint8_t kServiceVector = 0x7E;
constexpr std::uint8_t kVideoVector = 0x10;
constexpr std::uint8_t kKeyboardVector = 0x16;
constexpr platform::FarPtr kSignature{0x0000, 0x736C};
constexpr std::uint16_t kBlockConfirmation = 0x736C;

constexpr std::uint16_t kCarrierService = 2;
constexpr std::uint16_t kExtractionNoticeService = 12;
constexpr std::uint16_t kBlockQueryService = 199;

constexpr std::uint16_t kSlotsInUseOffset = 10;
constexpr std::uint16_t kVideoSlotOffset = 83;
constexpr std::uint16_t kKeyboardSlotOffset = 107;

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
  link.host_present = platform::GetIntVec(kSignatureVector) == kSignature;
  if (!link.host_present) return;
  platform::Registers regs;
  regs.ax = kBlockQueryService;
  regs.cx = 0;
  platform::Intr(kServiceVector, regs);
  if (regs.cx == kBlockConfirmation) {
    link.has_block = true;
    link.host_block = platform::FarPtr{regs.ax, regs.bx};
  }
}

bool Carrier() {
  if (!HostLink().host_present) return true;
  platform::Registers regs;
  regs.ax = kCarrierService;
  platform::Intr(kServiceVector, regs);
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
  platform::Intr(kServiceVector, regs);
}
