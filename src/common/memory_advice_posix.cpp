// POSIX implementation of the memory hints (large pages on Linux).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "common/memory_advice.h"

namespace varomby {

void AdviseLargePages(void* start, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0 || start == nullptr) return;
  const auto page = static_cast<std::uintptr_t>(pageSize);
  // Only whole pages inside the range get the advice: the start rounds up and the end down. With
  // 4096-byte pages, start 0x1010 and 0x3000 bytes advise 0x2000 up to 0x4000.
  const auto from = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
  const auto to = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  // Without the flag, nothing is asked for.
  static_cast<void>(start);
  static_cast<void>(bytes);
#endif
}

}  // namespace varomby
