/*
 * Supplies the loader tests with a Machine32 whose memory is a map from each reservation's base to
 * a zero-filled host vector. Allocate tries the preferred base first, then scans from 0x00100000
 * in 64 KiB steps below 0x80000000. Read and Write succeed only when the whole span lies inside
 * one reservation. Call, LoadLibrary and GetProcAddress append to public records that tests
 * inspect afterwards, and they answer from onCall, refusedLibraries and procsMissing, which a test
 * sets before loading. Handles and proc addresses are counters, so their values depend on the
 * order of the calls.
 */
#pragma once
// A Machine32 that runs no code, for the loader's walks: memory in plain
// host buffers with first-fit addresses, calls recorded and answered with a
// chosen value, libraries accepted unless refused by name.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "memmodule/machine32.h"

namespace varomby::testing {

class FakeMachine : public Machine32 {
 public:
  struct CallRecord {
    std::uint32_t target;
    Arguments args;
  };
  struct ProcRequest {
    std::uint32_t handle;
    std::string name;
    std::uint16_t ordinal;
  };

  // 256 MiB. A zero size or a larger one makes Allocate return 0 before any search.
  std::uint32_t maxAllocation = 256u << 20;  // keeps hostile sizes from eating memory
  static constexpr std::uint32_t kProcBase = 0x7F000000;

  std::vector<CallRecord> calls;
  std::vector<std::string> loadedLibraries;
  std::vector<ProcRequest> procRequests;
  std::set<std::string> refusedLibraries;
  bool procsMissing = false;      // GetProcAddress answers 0
  // It is mutable so that the const Read can count. Tests compare it with a bound to catch walks
  // that read once per entry.
  mutable std::size_t reads = 0;  // Read calls so far
  // Answers every Call; by default 1 (entry points accept).
  std::function<std::uint32_t(std::uint32_t target, const Arguments& args)> onCall =
      [](std::uint32_t, const Arguments&) { return 1u; };

  // First fit. The scan uses 64-bit addresses so that at + size cannot wrap. A preferred base that
  // is not free falls back to the scan instead of failing. Example: with 0x100000 to 0x101FFF
  // taken, a request for 0x1000 bytes lands at 0x110000.
  std::uint32_t Allocate(std::uint32_t preferred, std::uint32_t size) override {
    if (size == 0 || size > maxAllocation) return 0;
    if (preferred != 0 && IsFree(preferred, size)) return Reserve(preferred, size);
    for (std::uint64_t at = kFirstAddress; at + size <= kAddressLimit; at += kGranularity) {
      if (IsFree(static_cast<std::uint32_t>(at), size)) return Reserve(static_cast<std::uint32_t>(at), size);
    }
    return 0;
  }
  // Only a reservation's base frees it. An address inside a block, or a second Free of the same
  // base, returns false.
  bool Free(std::uint32_t base) override { return blocks_.erase(base) == 1; }
  bool Read(std::uint32_t address, std::span<std::uint8_t> out) const override {
    ++reads;
    // Find has already checked the whole span, so the copy below cannot run past the block.
    const std::vector<std::uint8_t>* block = Find(address, out.size());
    if (block == nullptr) return false;
    std::copy_n(block->begin() + Offset(address), out.size(), out.begin());
    return true;
  }
  bool Write(std::uint32_t address, std::span<const std::uint8_t> in) override {
    // Find is const and returns a const pointer. The cast restores write access to a block owned
    // by this non-const object.
    std::vector<std::uint8_t>* block = const_cast<std::vector<std::uint8_t>*>(Find(address, in.size()));
    if (block == nullptr) return false;
    std::copy(in.begin(), in.end(), block->begin() + Offset(address));
    return true;
  }
  std::uint32_t Call(std::uint32_t target, const Arguments& args) override {
    calls.push_back({target, args});
    return onCall(target, args);
  }
  std::uint32_t LoadLibrary(const std::string& name) override {
    loadedLibraries.push_back(name);
    // Handles count every request, refused ones included. If the first name is refused it gets 0,
    // and the next name gets handle 2.
    return refusedLibraries.contains(name) ? 0 : static_cast<std::uint32_t>(loadedLibraries.size());
  }
  std::uint32_t GetProcAddress(std::uint32_t handle, const std::string& name, std::uint16_t ordinal) override {
    procRequests.push_back({handle, name, ordinal});
    // Addresses are kProcBase plus the number of requests so far, so the first answer is kProcBase
    // + 1. Requests are recorded even when procsMissing makes the answer 0.
    return procsMissing ? 0 : kProcBase + static_cast<std::uint32_t>(procRequests.size());
  }
  // Host libraries are dropped, because this machine never runs their functions.
  void AddHostLibrary(HostLibrary) override {}

  std::size_t ReservationCount() const { return blocks_.size(); }
  // The record at `address` (zero when it cannot be read).
  template <typename T>
  T ReadRecord(std::uint32_t address) const {
    T record{};
    Read(address, BytesOf(record));
    return record;
  }
  // Returns 0 for any address that is not a reservation's base, even one inside a block.
  std::uint32_t ReservationSize(std::uint32_t base) const {
    const auto it = blocks_.find(base);
    return it == blocks_.end() ? 0 : static_cast<std::uint32_t>(it->second.size());
  }

 private:
  static constexpr std::uint64_t kFirstAddress = 0x00100000;
  static constexpr std::uint64_t kAddressLimit = 0x80000000;
  static constexpr std::uint64_t kGranularity = 0x10000;

  // A half-open overlap test against every block. `end` is 64-bit, so a start near 2^32 cannot
  // wrap and is refused by the limit instead.
  bool IsFree(std::uint32_t start, std::uint32_t size) const {
    const std::uint64_t end = std::uint64_t{start} + size;
    if (end > kAddressLimit) return false;
    for (const auto& [base, block] : blocks_) {
      if (start < base + block.size() && base < end) return false;
    }
    return true;
  }
  std::uint32_t Reserve(std::uint32_t base, std::uint32_t size) {
    blocks_[base].assign(size, 0);
    return base;
  }
  const std::vector<std::uint8_t>* Find(std::uint32_t address, std::size_t n) const {
    // upper_bound followed by one step back finds the last block starting at or below `address`.
    auto it = blocks_.upper_bound(address);
    if (it == blocks_.begin()) return nullptr;
    --it;
    const std::uint64_t offset = address - it->first;
    // The test is written as n > size - offset so that no sum can overflow. The offset may equal
    // the block size only for an empty span.
    if (offset > it->second.size() || n > it->second.size() - offset) return nullptr;
    return &it->second;
  }
  // Called only after Find has succeeded, so the decrement never moves before begin().
  std::ptrdiff_t Offset(std::uint32_t address) const {
    auto it = blocks_.upper_bound(address);
    --it;
    return static_cast<std::ptrdiff_t>(address - it->first);
  }

  // Keyed by base, so Find can locate the block that contains an address with one ordered search.
  std::map<std::uint32_t, std::vector<std::uint8_t>> blocks_;
};

}  // namespace varomby::testing
