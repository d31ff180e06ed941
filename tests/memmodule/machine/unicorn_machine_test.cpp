// What only the emulated machine promises: its address-space layout, and
// that faulting or runaway routines end with 0 without harming the host.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "memmodule/machine/unicorn_machine.h"
#include "tests/memmodule/machine/x86_code.h"

namespace varomby {
namespace {

using testing::Code;
using testing::Load;

// Small enough that an endless loop ends quickly, and large enough for the countdown routine's
// roughly 500 instructions.
constexpr std::uint64_t kSmallBudget = 10'000;

class UnicornMachineTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each test starts with a fresh machine and this
  // budget.
  UnicornMachine machine_{MachineLimits{.instructionBudget = kSmallBudget}};
};

TEST_F(UnicornMachineTest, FaultingOrRunawayRoutinesReturnZeroAndLeaveTheMachineUsable) {
  // A host function with an empty body, fetched below and called at the end to check what it
  // returns.
  machine_.AddHostLibrary(HostLibrary{"host.dll", {HostFunction{"Nothing", 1, 0, true, {}}}});
  const std::uint32_t nothing = machine_.GetProcAddress(machine_.LoadLibrary("host.dll"), "Nothing", 0);
  struct Case {
    const char* name;
    Code code;
    std::optional<CallEnd> end;  // how CallReportingFaults tells it
  };
  // Each case ends abnormally on its first run, by a fault, by a halt or system instruction, or by
  // running out of budget.
  const Case cases[] = {
      {"endless loop", {0xEB, 0xFE}, CallEnd::kInstructionLimit},
      {"read through a null pointer", {0xA1, 0, 0, 0, 0, 0xC3}, CallEnd::kInvalidRead},
      {"write into the host thunks", {0xA3, 0x10, 0x00, 0xFF, 0x7F, 0xC3}, CallEnd::kInvalidWrite},
      {"undefined instruction", {0x0F, 0x0B}, CallEnd::kInvalidInstruction},
      {"division by zero", {0x31, 0xC9, 0xF7, 0xF1, 0xC3}, CallEnd::kDivideError},
      {"stray breakpoint", {0xCC, 0xC3}, CallEnd::kBreakpoint},
      {"halt", {0xF4, 0xC3}, CallEnd::kHalt},
      {"system call", {0x0F, 0x34, 0xC3}, CallEnd::kPrivilegedInstruction},
      {"port input", {0xEC, 0xC3}, CallEnd::kPrivilegedInstruction},
      {"software interrupt", {0xCD, 0x2E, 0xC3}, CallEnd::kPrivilegedInstruction},
      {"cli", {0xFA, 0xC3}, CallEnd::kPrivilegedInstruction},
      {"read cr0", {0x0F, 0x20, 0xC0, 0xC3}, CallEnd::kPrivilegedInstruction},
      {"read dr7", {0x0F, 0x21, 0xF8, 0xC3}, CallEnd::kPrivilegedInstruction},
      {"lgdt", {0x0F, 0x01, 0x14, 0x24, 0xC3}, CallEnd::kPrivilegedInstruction},
      {"rdmsr", {0x0F, 0x32, 0xC3}, CallEnd::kPrivilegedInstruction},
      {"wbinvd after a prefix", {0x2E, 0x0F, 0x09, 0xC3}, CallEnd::kPrivilegedInstruction},
      {"jump into an unused thunk", {0xB8, 0x00, 0xF0, 0xFF, 0x7F, 0xFF, 0xE0}, CallEnd::kBreakpoint},
      {"jump to unmapped memory", {0xB8, 0x00, 0x00, 0x00, 0x60, 0xFF, 0xE0}, CallEnd::kInvalidRead},
      {"return to the stack", {0x89, 0xE0, 0x50, 0xC3}, std::nullopt},
  };
  // A routine known to return 0x1234, called after every case to show the machine still works.
  const std::uint32_t healthy = Load(machine_, testing::ReturnConstant(0x1234));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t address = Load(machine_, c.code);
    ASSERT_NE(address, 0u);
    // Call gives 0 whatever went wrong. Running the same code a second time through
    // CallReportingFaults then shows the first fault left it runnable and reports why it ended.
    EXPECT_EQ(machine_.Call(address, {}), 0u);
    const CallOutcome outcome = machine_.CallReportingFaults(address, {});
    if (c.end) {
      EXPECT_EQ(outcome.end, *c.end);
    } else {
      // Running code from the stack is only required not to count as a normal return, whichever
      // fault the emulator reports for it.
      EXPECT_NE(outcome.end, CallEnd::kReturned);
    }
    EXPECT_EQ(machine_.Call(healthy, {}), 0x1234u);
  }
  // A normal return reports kReturned together with the value left in eax.
  const CallOutcome returned = machine_.CallReportingFaults(healthy, {});
  EXPECT_EQ(returned.end, CallEnd::kReturned);
  EXPECT_EQ(returned.eax, 0x1234u);
  EXPECT_EQ(machine_.Call(nothing, {}), 0u);  // a host function without a body returns 0
  EXPECT_EQ(machine_.Call(healthy, {}), 0x1234u);
}

// Allocated memory is mapped into the emulator on first touch: code and the
// host alike find it zeroed, see each other's writes, and a released range
// comes back zeroed.
TEST_F(UnicornMachineTest, MemoryTouchedFirstByCodeOrHostIsZeroedAndShared) {
  constexpr std::uint32_t kSize = 64u << 20;
  const std::uint32_t block = machine_.Allocate(0, kSize);
  ASSERT_NE(block, 0u);
  Code swap{0xA1};  // mov eax, [far]; mov dword [far + 4], 0x5A5A5A5A; ret
  // 0x2000000 is 32 MiB, a multiple of the 0x10000 granule, so the routine's word starts a granule
  // nothing has touched yet.
  testing::AppendWord(swap, block + 0x2000000);
  testing::Append(swap, {0xC7, 0x05});
  testing::AppendWord(swap, block + 0x2000004);
  testing::AppendWord(swap, 0x5A5A5A5A);
  testing::Append(swap, {0xC3});
  const std::uint32_t routine = Load(machine_, swap);
  EXPECT_EQ(machine_.Call(routine, {}), 0u);  // untouched memory reads as zero
  std::array<std::uint8_t, 4> seen{};
  // The host reads back the code's write, so both see the same memory.
  ASSERT_TRUE(machine_.Read(block + 0x2000004, seen));
  EXPECT_EQ(seen, (std::array<std::uint8_t, 4>{0x5A, 0x5A, 0x5A, 0x5A}));
  ASSERT_TRUE(machine_.Read(block + kSize - 4, seen));  // a granule nobody touched
  EXPECT_EQ(seen, (std::array<std::uint8_t, 4>{}));
  const std::array<std::uint8_t, 4> word = {7, 0, 0, 0};
  ASSERT_TRUE(machine_.Write(block + 0x2000000 - 2, word));  // across two granules
  EXPECT_EQ(machine_.Call(routine, {}), 0u);                 // its last two bytes, zeros, start the word
  // Little-endian, the bytes 7, 0, 0, 0 written at the word itself read as 7.
  ASSERT_TRUE(machine_.Write(block + 0x2000000, word));
  EXPECT_EQ(machine_.Call(routine, {}), 7u);
  // Freeing and reallocating the same base must drop the earlier contents, so the word the routine
  // wrote reads as zero again.
  ASSERT_TRUE(machine_.Free(block));
  ASSERT_EQ(machine_.Allocate(block, kSize), block);
  ASSERT_TRUE(machine_.Read(block + 0x2000004, seen));
  EXPECT_EQ(seen, (std::array<std::uint8_t, 4>{}));
}

TEST_F(UnicornMachineTest, RoutinesWithinTheBudgetRunToTheEnd) {
  // 3 + 5 * 100 + 1 instructions, well inside the budget.
  const Code countdown{0xB8, 0,    0, 0, 0,  // mov eax, 0
                       0xB9, 100,  0, 0, 0,  // mov ecx, 100
                       0x40,                 // next: inc eax
                       0x90, 0x90,           // nop; nop
                       0x49,                 // dec ecx
                       0x75, 0xFA,           // jnz next
                       0xC3};
  // The loop runs inc eax once for each count of ecx, so eax ends at 100.
  EXPECT_EQ(machine_.Call(Load(machine_, countdown), {}), 100u);
}

TEST_F(UnicornMachineTest, RunawayNestedCallStopsTheOuterCallToo) {
  // An endless loop that only the instruction budget stops.
  const std::uint32_t loop = Load(machine_, {0xEB, 0xFE});
  int nestedResults = 0;
  // This host function does not remove its arguments, so the routine built below with callerPops
  // true pops them itself.
  HostFunction callLoop{"CallLoop", 0, 2, false, [&](std::span<const std::uint32_t>, AddressSpace32&) {
                          // Counts a nested Call that the budget ends with 0.
                          nestedResults += static_cast<int>(machine_.Call(loop, {}) == 0);
                          return 7u;
                        }};
  machine_.AddHostLibrary(HostLibrary{"host.dll", {callLoop}});
  const std::uint32_t function = machine_.GetProcAddress(machine_.LoadLibrary("host.dll"), "CallLoop", 0);
  // The outer routine would return the host's 7 if it kept running; 0 shows the runaway nested
  // call ended it too.
  EXPECT_EQ(machine_.Call(Load(machine_, testing::CallWithTwoArguments(function, true)), {}), 0u);
  EXPECT_EQ(nestedResults, 1);
}

TEST_F(UnicornMachineTest, AllocationsKeepClearOfNullStackAndThunks) {
  // No preference may place the block outside the range from kLowestAllocation up to
  // kAllocationEnd. The 64-bit sum below keeps base + 0x2000 from wrapping.
  for (const std::uint32_t preferred : {0u, 0x1000u, UnicornMachine::kStackBase, UnicornMachine::kThunkBase,
                                        UnicornMachine::kStackBase - 0x1000u, 0xFFFF0000u}) {
    SCOPED_TRACE(preferred);
    const std::uint32_t base = machine_.Allocate(preferred, 0x2000);
    ASSERT_NE(base, 0u);
    EXPECT_GE(base, UnicornMachine::kLowestAllocation);
    EXPECT_LE(std::uint64_t{base} + 0x2000, UnicornMachine::kAllocationEnd);
  }
  // The host can neither free nor write the machine's own stack and thunk areas.
  EXPECT_FALSE(machine_.Free(UnicornMachine::kStackBase));
  EXPECT_FALSE(machine_.Free(UnicornMachine::kThunkBase));
  const std::array<std::uint8_t, 1> byte{0};
  EXPECT_FALSE(machine_.Write(UnicornMachine::kThunkBase + 1, byte));
}

TEST_F(UnicornMachineTest, AllocationsWithoutPreferenceTakeTheFirstGapThatFits) {
  // Each allocation takes whole 0x10000 granules, so even a 0x1000 request moves the next base on
  // by one granule.
  constexpr std::uint32_t kGranule = 0x10000;
  const std::uint32_t first = machine_.Allocate(0, 0x1000);
  const std::uint32_t second = machine_.Allocate(0, kGranule);
  const std::uint32_t third = machine_.Allocate(0, 0x1000);
  ASSERT_EQ(first, UnicornMachine::kLowestAllocation);
  ASSERT_EQ(second, first + kGranule);
  ASSERT_EQ(third, second + kGranule);
  ASSERT_TRUE(machine_.Free(second));
  // Freeing second leaves a one-granule gap between first and third. Two granules don't fit there,
  // so the block goes right after third.
  EXPECT_EQ(machine_.Allocate(0, 2 * kGranule), third + kGranule);  // too big for the gap
  EXPECT_EQ(machine_.Allocate(0, kGranule), second);                // fits it exactly
  // A preferred base in the middle of a page is not honoured.
  const std::uint32_t unaligned = machine_.Allocate(0x30000800, 0x100);
  EXPECT_NE(unaligned, 0u);
  EXPECT_EQ(unaligned % 0x1000, 0u);
}

TEST_F(UnicornMachineTest, NestingDepthIsBounded) {
  // A host function that calls the routine that called it recurses until
  // the depth limit refuses the next call.
  std::uint32_t routine = 0;
  int deepest = 0;
  int depth = 0;
  // Each level raises depth, calls the routine that called it, and adds 1 to the result on the way
  // back.
  HostFunction recurse{"Recurse", 0, 2, false, [&](std::span<const std::uint32_t>, AddressSpace32&) {
                         deepest = std::max(deepest, ++depth);
                         const std::uint32_t result = machine_.Call(routine, {});
                         --depth;
                         return result + 1;
                       }};
  machine_.AddHostLibrary(HostLibrary{"host.dll", {recurse}});
  const std::uint32_t function = machine_.GetProcAddress(machine_.LoadLibrary("host.dll"), "Recurse", 0);
  routine = Load(machine_, testing::CallWithTwoArguments(function, true));
  // The refused innermost call gives 0 and each of the kMaxCallDepth host levels adds 1. With a
  // limit of 3 that would be 0 + 1 + 1 + 1 = 3.
  EXPECT_EQ(machine_.Call(routine, {}), static_cast<std::uint32_t>(UnicornMachine::kMaxCallDepth));
  EXPECT_EQ(deepest, UnicornMachine::kMaxCallDepth);
}

}  // namespace
}  // namespace varomby
