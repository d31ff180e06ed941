#pragma once
// The comparison run behind the "开始对比" button.
#include <chrono>
#include <cstddef>

#include "compare/diff_engine.h"
#include "image/comparison_state.h"
#include "ui/ui.h"

namespace varomby {

// The window reads in blocks smaller than the command line's: its first rows
// show after one block, and a first block of megabytes, read into fresh
// memory, took tens of milliseconds before the list could be drawn.
inline constexpr std::size_t kWindowDiffBlockSize = 256 * 1024;

// How a run shares the thread with the window and how it reads.
struct ComparisonSettings {
  std::chrono::steady_clock::duration pumpBudget = std::chrono::milliseconds(30);
  std::size_t blockSize = kWindowDiffBlockSize;
};

// Compares the files named in the two path boxes and fills the result list.
// `state` becomes this comparison's when the list is cleared for its rows;
// a refused comparison leaves both the list and `state` as they were.
void RunComparison(Ui& ui, ComparisonState& state);
void RunComparison(Ui& ui, ComparisonState& state, const ComparisonSettings& settings);

}  // namespace varomby
