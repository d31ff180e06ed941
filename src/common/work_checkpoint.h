#pragma once
// The checkpoint that long work calls between slices, so that window events
// can run and a closing window can stop the work.
#include <cstddef>
#include <functional>

namespace varomby {

// Called between slices of long work (never per byte); returns false when
// the work should stop early (the window is closing).
using WorkCheckpoint = std::function<bool()>;

// Bytes handled between two checkpoints: small enough to keep the window
// responsive, large enough that the checkpoint costs nothing measurable.
inline constexpr std::size_t kCheckpointSliceBytes = 64 * 1024;

}  // namespace varomby
