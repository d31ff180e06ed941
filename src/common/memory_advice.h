#pragma once
// Hints to the system about large stores of memory.
#include <cstddef>

namespace varomby {

// Asks for large pages under `bytes` bytes from `start` where the system
// offers them, so that filling a store of millions of runs takes a few
// page faults instead of thousands. Only a hint: nothing changes otherwise.
void AdviseLargePages(void* start, std::size_t bytes);

}  // namespace varomby
