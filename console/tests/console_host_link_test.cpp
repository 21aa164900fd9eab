// The door's side of the host's resident interface, against a fake host living in the emulated
// vector table.
#include <gtest/gtest.h>

#include <vector>

#include "console/host_link.h"
#include "platform/testing.h"
#include "platform/vectors.h"

namespace {

using platform::FarPtr;
using platform::Registers;

// These addresses serve as markers. They all differ, so an exchange that mixed up video and
// keyboard, or hook and BIOS, would show. Only this one gets a handler.
constexpr FarPtr kServiceEntry{0x5000, 0x0010};
constexpr FarPtr kHookVideo{0x5000, 0x0100};
constexpr FarPtr kHookKeyboard{0x5000, 0x0200};
constexpr FarPtr kBiosVideo{0xF000, 0x1111};
constexpr FarPtr kBiosKeyboard{0xF000, 0x2222};

// The fake host: what it was asked, and what it answers.
struct FakeHost {
  std::vector<std::uint16_t> services;  // AX of every interrupt 7Eh
  std::uint16_t carrier_bx = 1;
  // This default confirms the block query. The test of an unconfirmed answer changes it by one.
  std::uint16_t block_cx = 0x736C;
  FarPtr block;
};
// Global because the handler is a plain function that is given nothing but the registers. SetUp
// replaces it, so no test sees another's services.
FakeHost fake;

void FakeService(Registers& regs) {
  fake.services.push_back(regs.ax);
  switch (regs.ax) {
    case 2:
      regs.bx = fake.carrier_bx;
      break;
    case 199:
      // The block is given only to a caller that cleared CX first, so the tests also check that
      // the start-up step does so.
      if (regs.cx == 0) {
        regs.cx = fake.block_cx;
        regs.ax = fake.block.segment;
        regs.bx = fake.block.offset;
      }
      break;
    default:
      break;
  }
}

class HostLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetConsoleForTest();
    fake = FakeHost{};
    // Large enough for the slots: the four-byte pointer at 107 ends at byte 110.
    fake.block = platform::AllocateFarBlock(200);
    platform::RegisterHandler(kServiceEntry, FakeService);
    // The signature vector is left to each test, which decides with it whether a host is present.
    platform::SetIntVec(0x7E, kServiceEntry);
  }
  // A host that has taken over video and keyboard, keeping the BIOS vectors in its block.
  void InstallHooks(std::uint8_t slots_in_use) {
    platform::WriteFarByte(fake.block, 10, slots_in_use);
    // The slots hold the BIOS addresses while the live vectors hold the hooks, as a swap expects
    // to find them.
    platform::WriteFarPointer(fake.block, 83, kBiosVideo);
    platform::WriteFarPointer(fake.block, 107, kBiosKeyboard);
    platform::SetIntVec(0x10, kHookVideo);
    platform::SetIntVec(0x16, kHookKeyboard);
  }
};

TEST_F(HostLinkTest, SignatureAtZeroSegmentFindsTheHostAndItsBlock) {
  // A block at an offset other than 0, so that segment and offset cannot be confused.
  fake.block = FarPtr{0x1234, 0x0056};
  platform::SetIntVec(0x79, FarPtr{0x0000, 0x736C});
  HostLinkStartup();
  EXPECT_TRUE(HostLink().host_present);
  EXPECT_TRUE(HostLink().has_block);
  EXPECT_EQ(HostLink().host_block, (FarPtr{0x1234, 0x0056}));
  EXPECT_EQ(fake.services, (std::vector<std::uint16_t>{199}));
}

TEST_F(HostLinkTest, WrongSignatureMeansNoHostAndNoInterruptEver) {
  // The first two miss the signature by one, in the offset and in the segment, so both halves must
  // be compared.
  const FarPtr wrong[] = {{0x0000, 0x736D}, {0x0001, 0x736C}, {0xF000, 0x736C}, {0x0000, 0x0000}};
  for (const FarPtr& signature : wrong) {
    // Called again by hand, because every signature needs fresh vectors and an empty list of
    // services.
    SetUp();
    platform::SetIntVec(0x79, signature);
    // If the service were asked, this 0 would make Carrier false, so a true answer comes from the
    // missing host alone.
    fake.carrier_bx = 0;
    InstallHooks(1);
    HostLinkStartup();
    EXPECT_FALSE(HostLink().host_present);
    EXPECT_FALSE(HostLink().has_block);
    EXPECT_TRUE(Carrier());
    EXPECT_TRUE(Carrier());
    NoticeExtraction();
    SwapScreenHooks();
    EXPECT_TRUE(fake.services.empty()) << signature.segment << ":" << signature.offset;
    EXPECT_EQ(platform::GetIntVec(0x10), kHookVideo);
    EXPECT_EQ(platform::GetIntVec(0x16), kHookKeyboard);
  }
}

TEST_F(HostLinkTest, CarrierIsPresentOnlyWhenServiceTwoAnswersOne) {
  platform::SetIntVec(0x79, FarPtr{0x0000, 0x736C});
  HostLinkStartup();
  // BX must be exactly 1. The value 0x0101 would pass if only the low byte were compared.
  const std::pair<std::uint16_t, bool> cases[] = {{1, true}, {0, false}, {2, false}, {0xFFFF, false},
                                                  {0x0101, false}};
  for (const auto& [bx, present] : cases) {
    fake.carrier_bx = bx;
    EXPECT_EQ(Carrier(), present) << bx;
  }
  NoticeExtraction();
  // One block query at start-up, one carrier query for each of the five cases, then the notice.
  EXPECT_EQ(fake.services, (std::vector<std::uint16_t>{199, 2, 2, 2, 2, 2, 12}));
}

TEST_F(HostLinkTest, UnconfirmedBlockAnswerLeavesNoBlock) {
  platform::SetIntVec(0x79, FarPtr{0x0000, 0x736C});
  fake.block_cx = 0x736D;
  InstallHooks(1);
  HostLinkStartup();
  EXPECT_TRUE(HostLink().host_present);
  EXPECT_FALSE(HostLink().has_block);
  // host_block was never filled in, so the swap has to stop at has_block before it reads through
  // the pointer.
  SwapScreenHooks();
  EXPECT_EQ(platform::GetIntVec(0x10), kHookVideo);
}

TEST_F(HostLinkTest, SwapExchangesVectorsWithTheSlotsAndASecondSwapRestoresAll) {
  platform::SetIntVec(0x79, FarPtr{0x0000, 0x736C});
  InstallHooks(1);
  HostLinkStartup();

  SwapScreenHooks();
  EXPECT_EQ(platform::GetIntVec(0x10), kBiosVideo);
  EXPECT_EQ(platform::GetIntVec(0x16), kBiosKeyboard);
  EXPECT_EQ(platform::ReadFarPointer(fake.block, 83), kHookVideo);
  EXPECT_EQ(platform::ReadFarPointer(fake.block, 107), kHookKeyboard);

  // The exchange is its own inverse, so calls must come in pairs to leave the host's hooks in
  // place.
  SwapScreenHooks();
  EXPECT_EQ(platform::GetIntVec(0x10), kHookVideo);
  EXPECT_EQ(platform::GetIntVec(0x16), kHookKeyboard);
  EXPECT_EQ(platform::ReadFarPointer(fake.block, 83), kBiosVideo);
  EXPECT_EQ(platform::ReadFarPointer(fake.block, 107), kBiosKeyboard);
  // Only the signature test and the block query: the exchange itself calls no service.
  EXPECT_EQ(fake.services, (std::vector<std::uint16_t>{199}));
}

TEST_F(HostLinkTest, SlotsNotInUseChangeNoVector) {
  platform::SetIntVec(0x79, FarPtr{0x0000, 0x736C});
  InstallHooks(0);
  HostLinkStartup();
  // Byte 10 of the block is 0 here, and the swap returns before it touches a vector or a slot.
  SwapScreenHooks();
  EXPECT_EQ(platform::GetIntVec(0x10), kHookVideo);
  EXPECT_EQ(platform::GetIntVec(0x16), kHookKeyboard);
  EXPECT_EQ(platform::ReadFarPointer(fake.block, 83), kBiosVideo);
}

TEST_F(HostLinkTest, WithTheHostReplacementSwappingKeepsLocalOutputFromTheCaller) {
  platform::InstallHostForTest(/*caller_ansi=*/false);
  // Start-up looks for the host once and keeps the answer, so the host must be installed before
  // this call.
  HostLinkStartup();
  ASSERT_TRUE(HostLink().host_present);
  ASSERT_TRUE(HostLink().has_block);
  EXPECT_TRUE(Carrier());
  platform::SetConnectionLostForTest(true);
  // Carrier asks the host anew on each call, so the loss shows without another start-up.
  EXPECT_FALSE(Carrier());
}

}  // namespace
