#pragma once
// `--stat`: instead of rows, how many rows and bytes each section of the
// first file's image holds, then the total.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compare/diff_engine.h"
#include "image/comparison_state.h"
#include "image/noise_places.h"

namespace varomby::cli {

// Counts each run under the place of its first byte: the section whose file
// bytes hold it; `headers` before the first section's bytes,
// `between-sections` between sections, `overlay` past the last section's
// bytes. Pairs without addresses count the total alone. Rows come in
// increasing order; the lines follow the order in which their first rows came.
class RowStatistics final : public DiffSink {
 public:
  explicit RowStatistics(const ComparisonState& state) : state_(state) {}

  bool OnRun(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t>) override {
    Count(offset, first.size());
    return true;
  }
  bool TakesRunPieces() const override { return true; }  // only offsets and lengths count
  bool OnRunEnd(std::uint64_t offset, std::uint64_t length) override {
    Count(offset, length);
    return true;
  }

  // The lines: `.text  1 row  3 bytes` for each place, `total  3 rows  9 bytes`,
  // and with `ignored` classes `ignored  2 rows (timestamp, checksum)`.
  std::string Text(std::span<const NoiseClass> ignored, std::uint64_t ignoredRows) const;

 private:
  struct Place {
    std::string name;
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
  };

  void Count(std::uint64_t offset, std::uint64_t length);
  // The index in places_ of the place of the byte at `offset`, added on its first row.
  std::size_t PlaceOf(std::uint64_t offset);
  std::size_t PlaceNamed(std::size_t key, std::string_view name, std::size_t sectionIndex = 0);
  // Sizes placeOfKey_ and finds where the sections' bytes begin and end,
  // once the model is there.
  void LearnSections();

  const ComparisonState& state_;
  ImageModel::Hints hints_;
  std::vector<Place> places_;
  // By section index, then headers, between sections and overlay: the
  // place's index in places_ plus one, 0 before its first row.
  std::vector<std::size_t> placeOfKey_;
  std::uint64_t sectionsStart_ = UINT64_MAX;  // the first byte of any section, and past the last
  std::uint64_t sectionsEnd_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace varomby::cli
