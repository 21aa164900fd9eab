// The emulated real-mode machine: the interrupt vector table lives in far memory at 0000:0000, as
// on a PC, so a vector read through GetIntVec and the same four bytes read as far memory agree.
// Far addresses are resolved to linear addresses (segment * 16 + offset).
#include "platform/vectors.h"

#include <array>
#include <map>
#include <vector>

#include "platform/console_io.h"
#include "platform/dos_errors.h"
#include "platform/runtime.h"

namespace platform {
namespace {

constexpr std::uint32_t kVectorTableSize = 256 * 4;
constexpr std::uint16_t kFirstBlockSegment = 0x1000;

struct FarBlock {
  std::uint32_t base = 0;
  std::vector<std::uint8_t> bytes;
};

struct Machine {
  std::map<std::uint32_t, FarBlock> blocks;  // by linear base
  std::map<std::uint32_t, InterruptHandler> handlers;
  std::uint32_t next_segment = kFirstBlockSegment;
  bool booted = false;
  // Every character written is a few interrupts, each a vector read and a handler look-up: the
  // block last reached and the handler last called are kept at hand (blocks never move or go
  // away but at power-on; the handler is forgotten whenever the handlers change).
  FarBlock* last_block = nullptr;
  std::uint8_t* vector_table = nullptr;  // the block at 0000:0000
  struct KnownHandler {
    std::uint32_t at = 0;
    InterruptHandler handler = nullptr;
  };
  std::array<KnownHandler, 4> known{};  // a hook and the services it passes on to
  std::size_t next_known = 0;
  FarPtr program_buffer{};  // segment 0: not made yet
};

Machine& TheMachine();

std::uint32_t Linear(FarPtr address, std::uint32_t offset = 0) {
  return static_cast<std::uint32_t>(address.segment) * 16u + address.offset + offset;
}

std::uint8_t* ByteAt(std::uint32_t linear) {
  Machine& machine = TheMachine();
  if (FarBlock* last = machine.last_block; last != nullptr && linear - last->base < last->bytes.size()) {
    return &last->bytes[linear - last->base];
  }
  auto it = machine.blocks.upper_bound(linear);
  if (it == machine.blocks.begin()) return nullptr;
  --it;
  FarBlock& block = it->second;
  if (linear - block.base >= block.bytes.size()) return nullptr;
  machine.last_block = &block;
  return &block.bytes[linear - block.base];
}

void ForgetLastHandler(Machine& machine) {
  machine.known.fill(Machine::KnownHandler{});
  machine.next_known = 0;
}

void PowerOn(Machine& machine) {
  machine.blocks.clear();
  machine.handlers.clear();
  machine.last_block = nullptr;
  ForgetLastHandler(machine);
  machine.next_segment = kFirstBlockSegment;
  machine.program_buffer = FarPtr{};
  machine.blocks[0] = FarBlock{0, std::vector<std::uint8_t>(kVectorTableSize, 0)};
  machine.vector_table = machine.blocks[0].bytes.data();
  machine.booted = true;
  InstallEmulatedBios();
}

Machine& TheMachine() {
  static Machine machine;
  if (!machine.booted) PowerOn(machine);
  return machine;
}

}  // namespace

// Memory outside every block reads as zero and ignores writes, like an empty bus.
std::uint8_t ReadFarByte(FarPtr address, std::uint16_t offset) {
  const std::uint8_t* byte = ByteAt(Linear(address, offset));
  return byte == nullptr ? 0 : *byte;
}

void WriteFarByte(FarPtr address, std::uint16_t offset, std::uint8_t value) {
  std::uint8_t* byte = ByteAt(Linear(address, offset));
  if (byte != nullptr) *byte = value;
}

namespace {
std::uint16_t ReadFarWord(FarPtr address, std::uint32_t offset) {
  const std::uint32_t linear = Linear(address, offset);
  const std::uint8_t* low = ByteAt(linear);
  const std::uint8_t* high = ByteAt(linear + 1);
  return static_cast<std::uint16_t>((low ? *low : 0) | ((high ? *high : 0) << 8));
}
void WriteFarWord(FarPtr address, std::uint32_t offset, std::uint16_t value) {
  const std::uint32_t linear = Linear(address, offset);
  if (std::uint8_t* low = ByteAt(linear)) *low = static_cast<std::uint8_t>(value & 0xFF);
  if (std::uint8_t* high = ByteAt(linear + 1)) *high = static_cast<std::uint8_t>(value >> 8);
}
}  // namespace

FarPtr ReadFarPointer(FarPtr address, std::uint16_t offset) {
  FarPtr value;
  value.offset = ReadFarWord(address, offset);
  value.segment = ReadFarWord(address, static_cast<std::uint32_t>(offset) + 2);
  return value;
}

void WriteFarPointer(FarPtr address, std::uint16_t offset, FarPtr value) {
  WriteFarWord(address, offset, value.offset);
  WriteFarWord(address, static_cast<std::uint32_t>(offset) + 2, value.segment);
}

FarPtr AllocateFarBlock(std::uint16_t size) {
  Machine& machine = TheMachine();
  const std::uint32_t paragraphs = (static_cast<std::uint32_t>(size) + 15u) / 16u + 1u;
  if (machine.next_segment + paragraphs > 0xF000) RaiseRunError(kFatalHeapOverflow);  // far memory is exhausted
  const auto segment = static_cast<std::uint16_t>(machine.next_segment);
  machine.next_segment += paragraphs;
  const std::uint32_t base = static_cast<std::uint32_t>(segment) * 16u;
  machine.blocks[base] = FarBlock{base, std::vector<std::uint8_t>(size, 0)};
  return FarPtr{segment, 0};
}

std::uint8_t* FarBytes(FarPtr address, std::uint32_t length) {
  const std::uint32_t linear = Linear(address);
  std::uint8_t* first = ByteAt(linear);
  if (first == nullptr) return nullptr;
  FarBlock* block = TheMachine().last_block;  // the block ByteAt found the first byte in
  if (linear - block->base + length > block->bytes.size()) return nullptr;
  return first;
}

FarPtr ProgramBuffer() {
  Machine& machine = TheMachine();
  if (machine.program_buffer.segment == 0) machine.program_buffer = AllocateFarBlock(kProgramBufferSize);
  return machine.program_buffer;
}

FarPtr GetIntVec(std::uint8_t number) {
  // The table's four bytes, as ReadFarPointer would read them.
  const std::uint8_t* entry = TheMachine().vector_table + static_cast<std::size_t>(number) * 4;
  return FarPtr{static_cast<std::uint16_t>(entry[2] | (entry[3] << 8)),
                static_cast<std::uint16_t>(entry[0] | (entry[1] << 8))};
}

void SetIntVec(std::uint8_t number, FarPtr vector) {
  WriteFarPointer(FarPtr{0, 0}, static_cast<std::uint16_t>(number * 4), vector);
}

void RegisterHandler(FarPtr address, InterruptHandler handler) {
  TheMachine().handlers[Linear(address)] = handler;
  ForgetLastHandler(TheMachine());
}

void UnregisterHandler(FarPtr address) {
  TheMachine().handlers.erase(Linear(address));
  ForgetLastHandler(TheMachine());
}

void CallHandlerAt(FarPtr address, Registers& regs) {
  Machine& machine = TheMachine();
  const std::uint32_t linear = Linear(address);
  for (const Machine::KnownHandler& known : machine.known) {
    if (known.handler != nullptr && known.at == linear) {
      known.handler(regs);
      return;
    }
  }
  auto it = machine.handlers.find(linear);
  if (it == machine.handlers.end() || it->second == nullptr) return;
  const InterruptHandler handler = it->second;
  machine.known[machine.next_known] = Machine::KnownHandler{linear, handler};
  machine.next_known = (machine.next_known + 1) % machine.known.size();
  handler(regs);
}

void Intr(std::uint8_t number, Registers& regs) { CallHandlerAt(GetIntVec(number), regs); }

void ResetMachineForTest() { PowerOn(TheMachine()); }

}  // namespace platform
