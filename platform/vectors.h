// The emulated real-mode machine the host link is written against: an interrupt vector table of
// 256 far pointers, far memory for data blocks, a register set, and interrupts that dispatch to
// handlers registered at far addresses.
#pragma once

#include <cstdint>

namespace platform {

struct FarPtr {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const FarPtr&, const FarPtr&) = default;
};

struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0, flags = 0;
  std::uint16_t bp = 0;
};

using InterruptHandler = void (*)(Registers& regs);

// The BIOS's video and keyboard services.
inline constexpr std::uint8_t kVideoVector = 0x10;
inline constexpr std::uint8_t kKeyboardVector = 0x16;

// DOS get/set interrupt vector (int 21h functions 35h and 25h).
FarPtr GetIntVec(std::uint8_t number);
void SetIntVec(std::uint8_t number, FarPtr vector);

// Issues software interrupt `number`: calls the handler registered at the vector's address; a
// vector with no handler behind it (0000:0000 included) does nothing.
void Intr(std::uint8_t number, Registers& regs);

// Calls the handler registered at `address` directly (a far call, as a resident program chains to
// the vector it took over); nothing happens when no handler lives there.
void CallHandlerAt(FarPtr address, Registers& regs);

// Registers a handler at a far address (a routine "living" there).
void RegisterHandler(FarPtr address, InterruptHandler handler);
void UnregisterHandler(FarPtr address);

// Far memory: blocks that far pointers can address.
std::uint8_t ReadFarByte(FarPtr address, std::uint16_t offset);
void WriteFarByte(FarPtr address, std::uint16_t offset, std::uint8_t value);
FarPtr ReadFarPointer(FarPtr address, std::uint16_t offset);   // offset word, then segment word
void WriteFarPointer(FarPtr address, std::uint16_t offset, FarPtr value);
// Reserves `size` bytes of far memory and returns their address (segment nonzero, offset 0).
FarPtr AllocateFarBlock(std::uint16_t size);
// The `length` bytes of far memory from `address` on, when they lie in one block (a string handed
// to a service); nullptr when any of them lies outside it.
std::uint8_t* FarBytes(FarPtr address, std::uint32_t length);
// The program's own far memory for what it hands to services by address (its data segment): at
// least kProgramBufferSize bytes, made at power-on's first use and kept.
inline constexpr std::uint16_t kProgramBufferSize = 256;
FarPtr ProgramBuffer();

// Tests: back to the machine as it was at power-on (emulated BIOS in 10h and 16h, nothing else).
void ResetMachineForTest();

}  // namespace platform
