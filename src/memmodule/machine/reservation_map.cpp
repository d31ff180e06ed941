/*
 * Keeps the handed-out ranges in a map keyed by base address, with the total of allocated bytes
 * kept alongside by Add and RemoveAllocated. Add stores a range only when IsFree says it touches
 * nothing, so ranges never overlap. That lets Holding find the one range holding an address by
 * stepping back from upper_bound. Contains and AllocatedRangeHolding build on Holding, and
 * FindFree walks forward past blocking ranges, calling IsFree at each candidate.
 */
#include "memmodule/machine/reservation_map.h"

namespace varomby {

namespace {
constexpr std::uint64_t kAddressSpaceEnd = std::uint64_t{1} << 32;
}

bool ReservationMap::Add(std::uint32_t base, std::uint64_t size, Kind kind) {
  // The middle test keeps base + size within 4 GiB: base 0xFFFFF000 leaves room for 0x1000 bytes,
  // so size 0x2000 is refused.
  if (size == 0 || size > kAddressSpaceEnd - base || !IsFree(base, size)) return false;
  ranges_.emplace(base, Range{size, kind});
  // Fixed and read-only ranges stay out of the total, so they never count against FitsWithin's
  // limit.
  if (kind == Kind::kAllocated) allocatedBytes_ += size;
  return true;
}

std::optional<std::uint64_t> ReservationMap::RemoveAllocated(std::uint32_t base) {
  const auto it = ranges_.find(base);
  if (it == ranges_.end() || it->second.kind != Kind::kAllocated) return std::nullopt;
  const std::uint64_t size = it->second.size;
  ranges_.erase(it);
  allocatedBytes_ -= size;
  return size;
}

std::optional<std::pair<std::uint32_t, std::uint64_t>> ReservationMap::AllocatedRangeHolding(
    std::uint32_t address) const {
  const auto it = Holding(address);
  if (it == ranges_.end() || it->second.kind != Kind::kAllocated) return std::nullopt;
  return std::pair{it->first, it->second.size};
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> ReservationMap::AllocatedRanges() const {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> allocated;
  for (const auto& [base, range] : ranges_) {
    if (range.kind == Kind::kAllocated) allocated.emplace_back(base, range.size);
  }
  return allocated;
}

std::map<std::uint32_t, ReservationMap::Range>::const_iterator ReservationMap::Holding(std::uint32_t address) const {
  // upper_bound yields the first base above `address`; since ranges never overlap, only the range
  // just before it can hold the address. With a range at 0x10000 of size 0x1000, address 0x10800
  // steps back to it and 0x10800 < 0x11000 finds it.
  auto it = ranges_.upper_bound(address);
  if (it == ranges_.begin()) return ranges_.end();
  --it;
  const std::uint64_t end = std::uint64_t{it->first} + it->second.size;
  return address < end ? it : ranges_.end();
}

bool ReservationMap::Contains(std::uint32_t address, std::uint64_t n, bool forWriting) const {
  const auto it = Holding(address);
  if (it == ranges_.end()) return false;
  if (forWriting && it->second.kind == Kind::kReadOnly) return false;
  const std::uint64_t end = std::uint64_t{it->first} + it->second.size;
  // An address inside a range with n = 0 passes; n running past the range's end fails even when
  // the next range starts right there.
  return n <= end - address;
}

bool ReservationMap::IsFree(std::uint64_t base, std::uint64_t size) const {
  if (base >= kAddressSpaceEnd || size > kAddressSpaceEnd - base) return false;
  // The first range starting at or after `base` must start at or after the
  // end; the range before `base` must end at or before it.
  const auto next = ranges_.lower_bound(static_cast<std::uint32_t>(base));
  // A range starting before base + size overlaps the span.
  if (next != ranges_.end() && next->first < base + size) return false;
  if (next == ranges_.begin()) return true;
  const auto previous = std::prev(next);
  return std::uint64_t{previous->first} + previous->second.size <= base;
}

std::optional<std::uint32_t> ReservationMap::FindFree(std::uint64_t size, std::uint64_t from, std::uint64_t limit,
                                                      std::uint64_t alignment) const {
  if (size == 0) return std::nullopt;
  std::uint64_t candidate = RoundUp(from, alignment);
  // Each step jumps past one recorded range, so the walk ends after at most
  // as many steps as there are ranges.
  while (candidate < limit && size <= limit - candidate) {
    if (IsFree(candidate, size)) return static_cast<std::uint32_t>(candidate);
    auto blocker = ranges_.lower_bound(static_cast<std::uint32_t>(candidate));
    if (blocker != ranges_.begin()) {
      const auto previous = std::prev(blocker);
      // The range that began before the candidate and still covers it is the one to skip, rather
      // than the next one.
      if (std::uint64_t{previous->first} + previous->second.size > candidate) blocker = previous;
    }
    // No range overlaps here, so IsFree refused only because the span would pass 4 GiB.
    if (blocker == ranges_.end()) return std::nullopt;
    // With alignment 0x10000, a blocker [0x10000, 0x11000) moves the candidate to 0x20000.
    candidate = RoundUp(std::uint64_t{blocker->first} + blocker->second.size, alignment);
  }
  return std::nullopt;
}

}  // namespace varomby
