#pragma once
// A set of stretches [start, end) of addresses, merged where they touch or
// overlap, answering whether it holds a point by one binary search.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace varomby {

class RangeSet {
 public:
  // Adds [start, end); call Finish once all are added.
  void Add(std::uint64_t start, std::uint64_t end) {
    if (start < end) ranges_.emplace_back(start, end);
  }

  void Finish() {
    std::sort(ranges_.begin(), ranges_.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (const auto& range : ranges_) {
      if (!merged.empty() && range.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, range.second);
      } else {
        merged.push_back(range);
      }
    }
    ranges_ = std::move(merged);
  }

  bool Holds(std::uint64_t point) const {
    const auto after = std::upper_bound(ranges_.begin(), ranges_.end(), point,
                                        [](std::uint64_t p, const auto& range) { return p < range.first; });
    return after != ranges_.begin() && point < std::prev(after)->second;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
};

}  // namespace varomby
