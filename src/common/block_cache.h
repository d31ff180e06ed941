#pragma once
// A file read in blocks kept in a small pool of reused buffers: tables and
// names are read entry by entry without a system call each, the memory
// stays small (fresh pages cost a fault each), and a hostile file cannot
// make a reader read more than the budget, re-reads of evicted blocks
// included. Suits a few forward streams at once (a table, the names it
// points to), which the pool holds without re-reading.
#include <cstdint>
#include <memory>
#include <span>

#include "common/byte_source.h"

namespace varomby {

class BlockCache final : public ByteSource {
 public:
  static constexpr std::uint64_t kDefaultReadBudget = std::uint64_t{32} << 20;

  // Reads `file` of `fileSize` bytes; once `readBudget` bytes have been
  // read from it, reads of blocks not held fail.
  BlockCache(const ByteSource& file, std::uint64_t fileSize, std::uint64_t readBudget = kDefaultReadBudget);
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;
  // How many reads were asked of the cache: the work of a reader that
  // reads its entries one by one.
  std::uint64_t Reads() const { return reads_; }

 private:
  static constexpr std::uint64_t kBlockSize = 16 * 1024;
  static constexpr std::size_t kSlots = 16;

  struct Slot {
    std::unique_ptr<std::uint8_t[]> bytes;  // not zeroed: only the `size` bytes read are used
    std::size_t size = 0;
    std::uint64_t block = UINT64_MAX;
    std::uint64_t lastUse = 0;
  };

  // The slot holding block `index`, read into the least recently used
  // slot when no slot holds it; null once the budget is spent.
  const Slot* SlotFor(std::uint64_t index) const;

  const ByteSource& file_;
  std::uint64_t fileSize_;
  std::uint64_t readBudget_;
  std::size_t slotSize_;  // a block, or the whole of a smaller file
  mutable Slot slots_[kSlots];
  mutable std::uint64_t clock_ = 0;
  mutable std::uint64_t bytesRead_ = 0;
  mutable std::uint64_t reads_ = 0;
};

}  // namespace varomby
