// The call thunk on a real 32-bit x86 CPU: compiled C routines of either
// convention called by their address, and host functions called as C
// function pointers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "memmodule/machine/native_machine.h"
#include "tests/memmodule/machine/x86_code.h"

namespace varomby {
namespace {

// stdcall makes each routine remove its own arguments and cdecl leaves that to the caller;
// noinline keeps a real out-of-line body whose address the thunk can call.
#define STDCALL __attribute__((stdcall, noinline))
#define CDECL __attribute__((cdecl, noinline))

// Distinct weights per position, so a swapped or shifted argument changes the result.
extern "C" STDCALL std::uint32_t EntryLike(std::uint32_t module, std::uint32_t reason, std::uint32_t reserved) {
  // Called with 1, 2, 3 this gives 100 + 20 + 3 = 123, the value expected below.
  return module * 100 + reason * 10 + reserved;
}
extern "C" CDECL std::uint32_t SixArguments(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                            std::uint32_t e, std::uint32_t f) {
  // With the arguments 1 to 6 this is 1 + 4 + 9 + 16 + 25 + 36 = 91.
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f;
}
extern "C" STDCALL std::uint32_t TenArguments(std::uint32_t a1, std::uint32_t a2, std::uint32_t a3, std::uint32_t a4,
                                              std::uint32_t a5, std::uint32_t a6, std::uint32_t a7, std::uint32_t a8,
                                              std::uint32_t a9, std::uint32_t a10) {
  // With the arguments 1 to 10 this is the sum of the squares from 1 to 100, which is 385.
  return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10;
}
// The top bit is set, so the whole 32-bit result must come back unchanged.
extern "C" STDCALL std::uint32_t NoArguments() { return 0x80000001; }
extern "C" CDECL std::uint32_t ReturnsZero() { return 0; }

// Turns a function pointer into the 32-bit address Call takes; on the 32-bit x86 CPU these tests
// run on, the pointer fits without loss.
std::uint32_t AddressOf(auto* function) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(function));
}

TEST(NativeMachineTest, CompiledRoutinesOfEitherConventionGetTheirArguments) {
  NativeMachine machine;
  // Every routine gets all ten words, more than any of them takes; each reads only its own leading
  // ones, and a stdcall routine removes only its own.
  const CodeRunner::Arguments args{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    const char* name;
    std::uint32_t target;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"stdcall 3", AddressOf(&EntryLike), 123},     {"cdecl 6", AddressOf(&SixArguments), 1 + 4 + 9 + 16 + 25 + 36},
      {"stdcall 10", AddressOf(&TenArguments), 385}, {"stdcall 0", AddressOf(&NoArguments), 0x80000001},
      {"cdecl 0", AddressOf(&ReturnsZero), 0},
  };
  // A second round catches a stack left unbalanced by the surplus arguments of the first.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(machine.Call(c.target, args), c.expected);
    }
  }
}

using StdcallTwo = __attribute__((stdcall)) std::uint32_t (*)(std::uint32_t, std::uint32_t);
using CdeclTwo = __attribute__((cdecl)) std::uint32_t (*)(std::uint32_t, std::uint32_t);

TEST(NativeMachineTest, HostFunctionsAreRealFunctionsOfTheirConvention) {
  NativeMachine machine;
  std::vector<std::uint32_t> seen;
  auto body = [&](std::span<const std::uint32_t> args, AddressSpace32&) {
    seen.assign(args.begin(), args.end());
    return args[0] - args[1];
  };
  // The boolean matches the pointer type each is cast to below: true for Pops, called as stdcall,
  // and false for Leaves, called as cdecl. Leaves is also fetched by its number 2 with an empty
  // name.
  machine.AddHostLibrary(
      HostLibrary{"host.dll", {HostFunction{"Pops", 1, 2, true, body}, HostFunction{"Leaves", 2, 2, false, body}}});
  // The library was added as host.dll, so this lookup shows that names match regardless of case.
  const std::uint32_t handle = machine.LoadLibrary("HOST.DLL");
  const auto pops = reinterpret_cast<StdcallTwo>(machine.GetProcAddress(handle, "Pops", 0));
  const auto leaves = reinterpret_cast<CdeclTwo>(machine.GetProcAddress(handle, "", 2));
  ASSERT_NE(pops, nullptr);
  ASSERT_NE(leaves, nullptr);
  // Repeated calls would go wrong if either thunk left the stack pointer off by the two arguments.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(pops(50, 8), 42u);
    // 9 - 10 in unsigned 32-bit arithmetic wraps to 0xFFFFFFFF.
    EXPECT_EQ(leaves(9, 10), 0xFFFFFFFFu);
  }
  // The body keeps only the last call's arguments, and it received them in their source order.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{9, 10}));
}

// On the real CPU the system's instructions fault: the call reports them,
// as the emulated machine does, and the machine stays usable.
TEST(NativeMachineTest, PrivilegedInstructionsAndHaltAreReported) {
  NativeMachine machine;
  const struct {
    const char* name;
    testing::Code code;
    CallEnd end;
  } cases[] = {
      {"cli", {0xFA, 0xC3}, CallEnd::kPrivilegedInstruction},
      {"read cr0", {0x0F, 0x20, 0xC0, 0xC3}, CallEnd::kPrivilegedInstruction},
      {"rdmsr", {0x0F, 0x32, 0xC3}, CallEnd::kPrivilegedInstruction},
      {"port input", {0xEC, 0xC3}, CallEnd::kPrivilegedInstruction},
      {"software interrupt", {0xCD, 0x2E, 0xC3}, CallEnd::kPrivilegedInstruction},
      {"halt", {0xF4, 0xC3}, CallEnd::kHalt},
  };
  // Loaded before the faulting cases and called after each one, to show that a fault leaves the
  // machine able to run code.
  const std::uint32_t healthy = testing::Load(machine, testing::ReturnConstant(0x1234));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t address = testing::Load(machine, c.code);
    ASSERT_NE(address, 0u);
    const CallOutcome outcome = machine.CallReportingFaults(address, {});
    EXPECT_EQ(outcome.end, c.end);
    // The faulting instruction is each case's first, so the reported address is the load address.
    EXPECT_EQ(outcome.address, address);
    EXPECT_EQ(machine.Call(healthy, {}), 0x1234u);
  }
}

}  // namespace
}  // namespace varomby
