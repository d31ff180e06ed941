/*
 * Serves ReadAt from 16 slots, each holding one block. ReadAt walks the asked range block by
 * block, and SlotFor finds a block's slot or reads the block into the least recently used slot,
 * charging it against the budget. Each lookup advances clock_ and stamps the slot it returns.
 */
#include "common/block_cache.h"

#include <algorithm>
#include <cstring>

namespace varomby {

BlockCache::BlockCache(const ByteSource& file, std::uint64_t fileSize, std::uint64_t readBudget)
    : file_(file),
      fileSize_(fileSize),
      readBudget_(readBudget),
      slotSize_(static_cast<std::size_t>(std::min(kBlockSize, fileSize))) {}

std::int64_t BlockCache::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  ++reads_;
  std::size_t done = 0;
  // Reads stop at fileSize_; one that starts past the end returns 0.
  while (done < out.size() && offset + done < fileSize_) {
    const std::uint64_t at = offset + done;
    const Slot* slot = SlotFor(at / kBlockSize);
    if (slot == nullptr) return -1;
    const std::size_t inBlock = static_cast<std::size_t>(at % kBlockSize);
    // A block read short (at the end of the file, or from a short source) ends the read with the
    // bytes copied so far.
    if (inBlock >= slot->size) break;
    const std::size_t n = std::min(out.size() - done, slot->size - inBlock);
    std::memcpy(out.data() + done, slot->bytes.get() + inBlock, n);
    done += n;
  }
  return static_cast<std::int64_t>(done);
}

const BlockCache::Slot* BlockCache::SlotFor(std::uint64_t index) const {
  ++clock_;
  Slot* victim = &slots_[0];
  for (Slot& slot : slots_) {
    if (slot.block == index) {
      slot.lastUse = clock_;
      return &slot;
    }
    // Unused slots have lastUse 0, so they are filled before any used slot is evicted.
    if (slot.lastUse < victim->lastUse) victim = &slot;
  }
  // The budget is checked only on a miss: blocks already held are still served once it is spent.
  if (bytesRead_ >= readBudget_) return nullptr;
  if (victim->bytes == nullptr) victim->bytes = std::make_unique_for_overwrite<std::uint8_t[]>(slotSize_);
  // Reset before the read so that a failed read leaves the slot matching no block.
  victim->block = UINT64_MAX;
  const std::int64_t got = file_.ReadAt(index * kBlockSize, std::span(victim->bytes.get(), slotSize_));
  if (got < 0) return nullptr;
  // A full slot is charged even when the read came back short.
  bytesRead_ += slotSize_;
  victim->size = static_cast<std::size_t>(got);
  victim->block = index;
  victim->lastUse = clock_;
  return victim;
}

}  // namespace varomby
