#include "memmodule/machine/unicorn_machine.h"

#include "memmodule/machine/privileged_instruction.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/byte_reader.h"

namespace varomby {

namespace {

constexpr std::uint64_t kPageSize = 0x1000;
constexpr std::uint64_t kAllocationGranularity = 0x10000;
constexpr std::uint32_t kStopAddress = UnicornMachine::kThunkBase;
constexpr std::uint8_t kBreakpoint = 0xCC;      // int3
constexpr std::uint32_t kInitialFlags = 0x202;  // IF set, DF clear as the calling conventions expect
// A nested call leaves this gap below the suspended routine's stack pointer
// and needs at least this much stack below it.
constexpr std::uint32_t kNestedGap = 64;
constexpr std::uint32_t kNestedMinimumStack = 0x4000;
constexpr std::uint32_t kFrameBytes = 4 * (1 + CodeRunner::kArgumentCount);

}  // namespace

// The CPU registers of a routine suspended at a host function, kept while a
// nested call runs on the same CPU and put back afterwards.
class UnicornMachine::SavedRegisters {
 public:
  SavedRegisters(const UnicornLibrary& library, uc_engine* uc) : library_(library), uc_(uc) {
    if (library_.context_alloc(uc_, &context_) != UC_ERR_OK || library_.context_save(uc_, context_) != UC_ERR_OK) {
      Release();
    }
  }
  ~SavedRegisters() {
    if (context_ != nullptr) library_.context_restore(uc_, context_);
    Release();
  }
  SavedRegisters(const SavedRegisters&) = delete;
  SavedRegisters& operator=(const SavedRegisters&) = delete;
  bool IsSaved() const { return context_ != nullptr; }

 private:
  void Release() {
    if (context_ != nullptr) library_.context_free(context_);
    context_ = nullptr;
  }
  const UnicornLibrary& library_;
  uc_engine* uc_;
  uc_context* context_ = nullptr;
};

UnicornMachine::UnicornMachine(MachineLimits limits) : limits_(limits) { ready_ = library_.Loaded() && SetUp(); }

UnicornMachine::~UnicornMachine() {
  if (uc_ != nullptr) library_.close(uc_);
}

bool UnicornMachine::SetUp() {
  if (library_.open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK) {
    uc_ = nullptr;
    return false;
  }
  if (!MapFixed(kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE, ReservationMap::Kind::kFixed) ||
      !MapFixed(kThunkBase, kThunkSize, UC_PROT_READ | UC_PROT_EXEC, ReservationMap::Kind::kReadOnly)) {
    return false;
  }
  // Every thunk byte traps, so a jump anywhere into the area is caught.
  const std::vector<std::uint8_t> breakpoints(kThunkSize, kBreakpoint);
  if (library_.mem_write(uc_, kThunkBase, breakpoints.data(), breakpoints.size()) != UC_ERR_OK) return false;

  uc_hook hook = 0;
  const auto add = [&](int type, auto* callback) {
    return library_.hook_add(uc_, &hook, type, reinterpret_cast<void*>(callback), this, 1, 0) == UC_ERR_OK;
  };
  const auto addInstruction = [&](int instruction, auto* callback) {
    return library_.hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(callback), this, 1, 0, instruction) ==
           UC_ERR_OK;
  };
  return add(UC_HOOK_CODE, &OnInstruction) && add(UC_HOOK_INTR, &OnInterrupt) &&
         add(UC_HOOK_MEM_INVALID, &OnInvalidMemory) && addInstruction(UC_X86_INS_SYSENTER, &OnSystemCall) &&
         addInstruction(UC_X86_INS_SYSCALL, &OnSystemCall) && addInstruction(UC_X86_INS_IN, &OnPortIn) &&
         addInstruction(UC_X86_INS_OUT, &OnPortOut);
}

void UnicornMachine::RemoveTranslations(std::uint64_t begin, std::uint64_t end) {
  library_.ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), begin, end);
}

bool UnicornMachine::MapFixed(std::uint32_t base, std::uint32_t size, std::uint32_t protection,
                              ReservationMap::Kind kind) {
  return library_.mem_map(uc_, base, size, protection) == UC_ERR_OK && reservations_.Add(base, size, kind);
}

// ---- memory ----

std::uint32_t UnicornMachine::Place(std::uint32_t preferred, std::uint64_t size) const {
  const bool preferredUsable = preferred != 0 && preferred % kPageSize == 0 && preferred >= kLowestAllocation &&
                               preferred < kAllocationEnd && size <= kAllocationEnd - preferred &&
                               reservations_.IsFree(preferred, size);
  if (preferredUsable) return preferred;
  return reservations_.FindFree(size, kLowestAllocation, kAllocationEnd, kAllocationGranularity).value_or(0);
}

std::uint32_t UnicornMachine::Allocate(std::uint32_t preferred, std::uint32_t size) {
  if (!ready_ || size == 0) return 0;
  const std::uint64_t pages = RoundUp(size, kPageSize);
  if (!reservations_.FitsWithin(limits_.memoryLimit, pages)) return 0;
  const std::uint32_t base = Place(preferred, pages);
  if (base == 0) return 0;
  // Nothing is mapped yet: each granule is mapped (zeroed) on first touch.
  return reservations_.Add(base, pages, ReservationMap::Kind::kAllocated) ? base : 0;
}

bool UnicornMachine::Free(std::uint32_t base) {
  if (!ready_) return false;
  const auto size = reservations_.RemoveAllocated(base);
  if (!size) return false;
  checkedInstructions_.fill(0);
  const std::uint64_t end = std::uint64_t{base} + *size;
  for (auto it = mappedGranules_.lower_bound(base); it != mappedGranules_.end() && *it < end;) {
    const std::uint64_t length = std::min<std::uint64_t>(kGranule, end - *it);
    // Drop code translated from the old contents before the range is reused.
    RemoveTranslations(*it, std::uint64_t{*it} + length);
    library_.mem_unmap(uc_, *it, length);
    it = mappedGranules_.erase(it);
  }
  return true;
}

// Maps the granules of the allocated range holding `address` that
// [address, address + size) touches; false when no allocated range holds it.
bool UnicornMachine::MapTouched(std::uint64_t address, std::uint64_t size) {
  if (address > UINT32_MAX) return false;
  const auto range = reservations_.AllocatedRangeHolding(static_cast<std::uint32_t>(address));
  if (!range) return false;
  const std::uint64_t base = range->first;
  const std::uint64_t rangeEnd = base + range->second;
  const std::uint64_t end = std::min(address + std::max<std::uint64_t>(size, 1), rangeEnd);
  for (std::uint64_t start = base + (address - base) / kGranule * kGranule; start < end; start += kGranule) {
    if (mappedGranules_.contains(static_cast<std::uint32_t>(start))) continue;
    // Unicorn maps fresh anonymous memory, so the pages start zeroed.
    if (library_.mem_map(uc_, start, std::min<std::uint64_t>(kGranule, rangeEnd - start), UC_PROT_ALL) != UC_ERR_OK) {
      return false;
    }
    mappedGranules_.insert(static_cast<std::uint32_t>(start));
  }
  return true;
}

// Calls piece(address, length, mapped) for the parts of [address, address +
// size) that lie in one granule each; the machine's own ranges are mapped
// whole. The range must lie inside one reservation.
template <typename Piece>
bool UnicornMachine::ForEachGranule(std::uint32_t address, std::uint64_t size, Piece piece) const {
  const auto range = reservations_.AllocatedRangeHolding(address);
  if (!range) return piece(address, size, true);
  const std::uint64_t base = range->first;
  const std::uint64_t end = std::uint64_t{address} + size;
  for (std::uint64_t at = address; at < end;) {
    const std::uint64_t start = base + (at - base) / kGranule * kGranule;
    const std::uint64_t stop = std::min(end, start + kGranule);
    if (!piece(static_cast<std::uint32_t>(at), stop - at,
               mappedGranules_.contains(static_cast<std::uint32_t>(start)))) {
      return false;
    }
    at = stop;
  }
  return true;
}

bool UnicornMachine::Read(std::uint32_t address, std::span<std::uint8_t> out) const {
  if (!ready_ || !reservations_.Contains(address, out.size(), false)) return false;
  std::size_t done = 0;
  return ForEachGranule(address, out.size(), [&](std::uint32_t at, std::uint64_t n, bool mapped) {
    const auto part = out.subspan(done, static_cast<std::size_t>(n));
    done += part.size();
    if (!mapped) {
      std::fill(part.begin(), part.end(), std::uint8_t{0});  // untouched memory reads as zero
      return true;
    }
    return part.empty() || library_.mem_read(uc_, at, part.data(), part.size()) == UC_ERR_OK;
  });
}

bool UnicornMachine::Write(std::uint32_t address, std::span<const std::uint8_t> in) {
  if (!ready_ || !reservations_.Contains(address, in.size(), true)) return false;
  if (in.empty()) return true;
  if (reservations_.AllocatedRangeHolding(address) && !MapTouched(address, in.size())) return false;
  if (library_.mem_write(uc_, address, in.data(), in.size()) != UC_ERR_OK) return false;
  // Code written over code that already ran must run in its new form, and
  // be looked at anew.
  RemoveTranslations(address, std::uint64_t{address} + in.size());
  checkedInstructions_.fill(0);
  return true;
}

// ---- registers ----

std::uint32_t UnicornMachine::Register(int id) const {
  std::uint32_t value = 0;
  library_.reg_read(uc_, id, &value);
  return value;
}

void UnicornMachine::SetRegister(int id, std::uint32_t value) { library_.reg_write(uc_, id, &value); }

// ---- calls ----

std::uint32_t UnicornMachine::StackTopForCall() const {
  if (depth_ == 0) return kStackBase + kStackSize;
  // A nested call runs below the suspended routine's stack; refuse it when
  // that routine moved its stack pointer out of the machine's stack.
  const std::uint32_t esp = Register(UC_X86_REG_ESP);
  if (esp < kStackBase + kNestedMinimumStack || esp > kStackBase + kStackSize) return 0;
  return (esp - kNestedGap) & ~std::uint32_t{0xF};
}

bool UnicornMachine::PushFrame(std::uint32_t top, const Arguments& args) {
  // Return address at the lowest address, then a1 ... a10 above it.
  std::array<std::uint32_t, 1 + kArgumentCount> frame{};
  frame[0] = kStopAddress;
  std::copy(args.begin(), args.end(), frame.begin() + 1);
  const std::uint32_t esp = top - kFrameBytes;
  if (library_.mem_write(uc_, esp, frame.data(), kFrameBytes) != UC_ERR_OK) return false;
  SetRegister(UC_X86_REG_ESP, esp);
  SetRegister(UC_X86_REG_EFLAGS, kInitialFlags);
  return true;
}

std::uint32_t UnicornMachine::Call(std::uint32_t target, const Arguments& args) {
  const CallOutcome outcome = CallReportingFaults(target, args);
  return outcome.end == CallEnd::kReturned ? outcome.eax : 0;
}

CallOutcome UnicornMachine::CallReportingFaults(std::uint32_t target, const Arguments& args) {
  // A call the machine cannot even start counts as a fault at the target.
  const CallOutcome refused{0, CallEnd::kInvalidRead, target};
  if (!ready_ || depth_ >= kMaxCallDepth) return refused;
  const std::uint32_t top = StackTopForCall();
  if (top == 0) return refused;
  SavedRegisters suspended(library_, uc_);
  if (!suspended.IsSaved()) return refused;
  if (depth_ == 0) executed_ = 0;  // nested calls share the outermost call's budget
  if (!PushFrame(top, args)) return refused;
  ++depth_;
  struct DepthGuard {
    int& depth;
    ~DepthGuard() { --depth; }
  } guard{depth_};
  return Run(target);
}

CallOutcome UnicornMachine::Run(std::uint32_t start) {
  std::uint32_t next = start;
  for (;;) {
    // A host function called directly by Call returns straight to the stop address.
    if (next == kStopAddress) return CallOutcome{Register(UC_X86_REG_EAX)};
    stop_ = StopReason::kNone;
    lastInstruction_ = next;
    const uc_err error = library_.emu_start(uc_, next, kStopAddress, 0, 0);
    if (stop_ == StopReason::kFault) return fault_;
    if (error != UC_ERR_OK) return StoppedBy(error);
    if (stop_ == StopReason::kHostCall) {
      // A stack the routine broke before calling counts as an invalid read.
      if (!ServiceHostCall(pendingSlot_, next)) return CallOutcome{0, CallEnd::kInvalidRead, Register(UC_X86_REG_ESP)};
      continue;
    }
    // Reaching the stop address is the routine's return; anything else is hlt.
    if (Register(UC_X86_REG_EIP) == kStopAddress) return CallOutcome{Register(UC_X86_REG_EAX)};
    return CallOutcome{0, CallEnd::kHalt, lastInstruction_};
  }
}

// A fault that no hook described, from the emulator's error code.
CallOutcome UnicornMachine::StoppedBy(int error) const {
  const std::uint32_t eip = Register(UC_X86_REG_EIP);
  switch (error) {
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_WRITE_PROT: return CallOutcome{0, CallEnd::kInvalidWrite, eip};
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT: return CallOutcome{0, CallEnd::kInvalidRead, eip};
    default:  // UC_ERR_INSN_INVALID and the rest
      return CallOutcome{0, CallEnd::kInvalidInstruction, eip};
  }
}

void UnicornMachine::Stop(CallEnd end, std::uint32_t address) {
  stop_ = StopReason::kFault;
  fault_ = CallOutcome{0, end, address};
  library_.emu_stop(uc_);
}

bool UnicornMachine::ServiceHostCall(std::uint32_t slot, std::uint32_t& next) {
  const HostFunction& function = hostFunctions_[slot - 1];
  const int count = HostArgumentCount(function);
  const std::uint32_t esp = Register(UC_X86_REG_ESP);
  std::array<std::uint32_t, 1 + kMaxHostArguments> frame{};  // return address, then the arguments
  const std::size_t frameBytes = 4 * (1 + static_cast<std::size_t>(count));
  if (!Read(esp, BytesOf(std::span(frame)).first(frameBytes))) return false;
  const std::span<const std::uint32_t> arguments(frame.data() + 1, static_cast<std::size_t>(count));
  const std::uint32_t popped = HostPoppedArgumentBytes(function);
  std::uint32_t result = 0;
  try {
    if (function.body) result = function.body(arguments, *this);
  } catch (...) {
    result = 0;  // as on the native machine: the image sees a failing function return 0
  }
  // The body may have run nested calls; they restored this routine's registers.
  SetRegister(UC_X86_REG_EAX, result);
  SetRegister(UC_X86_REG_ESP, esp + 4 + popped);
  next = frame[0];
  return true;
}

// ---- hooks (run inside uc_emu_start) ----

void UnicornMachine::OnInstruction(uc_struct*, std::uint64_t address, std::uint32_t size, void* self) {
  auto* machine = static_cast<UnicornMachine*>(self);
  machine->lastInstruction_ = static_cast<std::uint32_t>(address);
  // The emulated processor runs everything at the system's privilege, so
  // the instructions only the system may run are told apart here, before
  // they run: each address is looked at once while it stays in the cache
  // (code the image rewrites itself in place is not looked at again).
  std::uint32_t& seen = machine->checkedInstructions_[address % kCheckedInstructions];
  if (seen != static_cast<std::uint32_t>(address) + 1) {
    std::array<std::uint8_t, 16> bytes{};
    const std::size_t length = std::min<std::size_t>(size, bytes.size());
    if (machine->library_.mem_read(machine->uc_, address, bytes.data(), length) == UC_ERR_OK &&
        IsPrivilegedInstruction(std::span(bytes).first(length))) {
      machine->Stop(CallEnd::kPrivilegedInstruction, machine->lastInstruction_);
      return;
    }
    seen = static_cast<std::uint32_t>(address) + 1;
  }
  if (++machine->executed_ > machine->limits_.instructionBudget) {
    machine->Stop(CallEnd::kInstructionLimit, machine->lastInstruction_);
  }
}

void UnicornMachine::OnInterrupt(uc_struct* uc, std::uint32_t number, void* self) {
  auto* machine = static_cast<UnicornMachine*>(self);
  // int3 leaves EIP just past the breakpoint byte of the thunk that was called.
  const std::uint32_t slot = machine->Register(UC_X86_REG_EIP) - 1 - kThunkBase;
  if (number == 3 && slot >= 1 && slot <= machine->hostFunctions_.size()) {
    machine->stop_ = StopReason::kHostCall;
    machine->pendingSlot_ = slot;
    machine->library_.emu_stop(uc);
    return;
  }
  constexpr std::uint32_t kDivideErrorVector = 0;
  constexpr std::uint32_t kDebugVector = 1;
  constexpr std::uint32_t kBreakpointVector = 3;
  constexpr std::uint32_t kInvalidOpcodeVector = 6;
  CallEnd end = CallEnd::kPrivilegedInstruction;  // int n, protection faults and the rest
  if (number == kDivideErrorVector) end = CallEnd::kDivideError;
  if (number == kDebugVector || number == kBreakpointVector) end = CallEnd::kBreakpoint;
  if (number == kInvalidOpcodeVector) end = CallEnd::kInvalidInstruction;
  machine->Stop(end, machine->lastInstruction_);
}

void UnicornMachine::OnSystemCall(uc_struct*, void* self) {
  auto* machine = static_cast<UnicornMachine*>(self);
  machine->Stop(CallEnd::kPrivilegedInstruction, machine->lastInstruction_);
}

std::uint32_t UnicornMachine::OnPortIn(uc_struct* uc, std::uint32_t, int, void* self) {
  OnSystemCall(uc, self);
  return 0;
}

void UnicornMachine::OnPortOut(uc_struct* uc, std::uint32_t, int, std::uint32_t, void* self) { OnSystemCall(uc, self); }

bool UnicornMachine::OnInvalidMemory(uc_struct*, int type, std::uint64_t address, int size, std::int64_t, void* self) {
  auto* machine = static_cast<UnicornMachine*>(self);
  const bool unmapped = type == UC_MEM_READ_UNMAPPED || type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_FETCH_UNMAPPED;
  // The first touch of allocated memory maps it, and the access goes on.
  if (unmapped && machine->MapTouched(address, static_cast<std::uint64_t>(std::max(size, 1)))) return true;
  const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  machine->Stop(write ? CallEnd::kInvalidWrite : CallEnd::kInvalidRead, static_cast<std::uint32_t>(address));
  return false;  // the access faults
}

// ---- host functions ----

std::uint32_t UnicornMachine::PlaceHostFunction(const HostFunction& function) {
  if (hostFunctions_.size() + 1 >= kThunkSize) return 0;  // every thunk byte is taken
  hostFunctions_.push_back(function);
  return kThunkBase + static_cast<std::uint32_t>(hostFunctions_.size());
}

}  // namespace varomby
