/*
 * Maps the noise classes to and from their command-line names, and builds IgnoredStretches. The
 * constructor keeps only the places of the asked-for kinds, sorts them, and merges them into
 * disjoint stretches held as parallel start and end arrays, so that CoveredFrom needs one binary
 * search.
 */
#include "image/noise_places.h"

#include <algorithm>
#include <utility>

namespace varomby {

std::string_view NoiseClassName(NoiseClass kind) {
  switch (kind) {
    case NoiseClass::kTimestamp: return "timestamp";
    case NoiseClass::kChecksum: return "checksum";
    case NoiseClass::kBuildId: return "build-id";
    case NoiseClass::kSignature: return "signature";
  }
  // Reached only for a value that is none of the four enumerators.
  return "";
}

std::optional<NoiseClass> NoiseClassNamed(std::string_view name) {
  for (const NoiseClass kind : kNoiseClasses) {
    if (NoiseClassName(kind) == name) return kind;
  }
  return std::nullopt;
}

IgnoredStretches::IgnoredStretches(std::span<const NoisePlace> places, std::span<const NoiseClass> kinds) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches;
  for (const NoisePlace& place : places) {
    // Empty places add nothing, and a kind listed twice in `kinds` changes nothing.
    if (place.size == 0 || std::find(kinds.begin(), kinds.end(), place.kind) == kinds.end()) continue;
    // A place that would reach past 2^64 ends there.
    const std::uint64_t end = place.size > UINT64_MAX - place.fileOffset ? UINT64_MAX : place.fileOffset + place.size;
    stretches.emplace_back(place.fileOffset, end);
  }
  std::sort(stretches.begin(), stretches.end());
  for (const auto& [start, end] : stretches) {
    // Starts arrive sorted, so only the last stretch can meet this one. `<=` also joins touching
    // stretches, so [0,4) and [4,8) become [0,8). The max keeps an earlier, longer end: [0,10)
    // then [2,5) stays [0,10).
    if (!ends_.empty() && start <= ends_.back()) {
      ends_.back() = std::max(ends_.back(), end);
    } else {
      starts_.push_back(start);
      ends_.push_back(end);
    }
  }
}

std::uint64_t IgnoredStretches::CoveredFrom(std::uint64_t offset) const {
  // The stretch just before the first start past `offset` is the only one that can hold it. With
  // [4,8) and [10,12), offset 6 gives 8, while offsets 8 and 9 give themselves because ends are
  // exclusive.
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  if (after == starts_.begin()) return offset;
  const std::uint64_t end = ends_[static_cast<std::size_t>(after - starts_.begin()) - 1];
  return end > offset ? end : offset;
}

}  // namespace varomby
