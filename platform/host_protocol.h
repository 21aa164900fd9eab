// The host's resident interface as both of its sides speak it: the door's side (console/host_link)
// and the platform's replacement for the host (platform/host.cpp).
//
// The host marks its presence with a signature in the vector of interrupt 79h (never called) and
// offers its services through interrupt 7Eh, the service number in AX. Its data block holds, at
// fixed offsets, the video and keyboard vectors it took over.
#pragma once

#include <cstdint>

#include "platform/vectors.h"

namespace platform {

inline constexpr std::uint8_t kHostSignatureVector = 0x79;
inline constexpr FarPtr kHostSignature{0x0000, 0x736C};
inline constexpr std::uint8_t kHostServiceVector = 0x7E;

// Services (AX).
inline constexpr std::uint16_t kCarrierService = 2;             // out: BX = 1 while the carrier is present
inline constexpr std::uint16_t kExtractionNoticeService = 12;   // the door is about to unpack
inline constexpr std::uint16_t kBlockQueryService = 199;        // in: CX = 0; out: CX, AX:BX the block
inline constexpr std::uint16_t kBlockConfirmation = 0x736C;     // CX after a block query answered

// The data block.
inline constexpr std::uint16_t kHostBlockSize = 256;
inline constexpr std::uint16_t kSlotsInUseOffset = 10;     // nonzero: the two slots below hold vectors
inline constexpr std::uint16_t kVideoSlotOffset = 83;      // far pointer: the 10h vector taken over
inline constexpr std::uint16_t kKeyboardSlotOffset = 107;  // far pointer: the 16h vector taken over

}  // namespace platform
