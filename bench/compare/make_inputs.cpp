// Writes two files of equal length for the benchmarks. Same arguments, same
// files.
//   compare_bench_make_inputs FIRST SECOND SIZE_MIB RUNS
//     short runs (1 to 16 bytes) at RUNS deterministic, spread-out positions
//   compare_bench_make_inputs FIRST SECOND SIZE_MIB dense
//     every fourth byte differs: one 1-byte run per 4 bytes
//   compare_bench_make_inputs FIRST SECOND SIZE_MIB random
//     two independent random files: runs of every length, mostly long
//   compare_bench_make_inputs FIRST SECOND SIZE_MIB everywhere
//     every byte differs: one run of the whole length
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bench/support/seeded_random.h"

namespace {

using Random = varomby::bench::SeededRandom;

constexpr std::size_t kBlock = 1 << 20;

// Fills the two blocks starting at file offset `done`.
using MakeBlock = std::function<void(std::uint64_t done, std::vector<std::uint8_t>& a, std::vector<std::uint8_t>& b)>;

MakeBlock SparseRuns(std::uint64_t size, std::uint64_t runs) {
  auto random = std::make_shared<Random>(Random{0x9E3779B97F4A7C15ull});
  const std::uint64_t spacing = size / runs;  // one run in every stretch of this size
  auto nextRun = std::make_shared<std::uint64_t>(spacing / 2);
  return [=](std::uint64_t done, std::vector<std::uint8_t>& a, std::vector<std::uint8_t>& b) {
    random->Fill(a);
    b = a;
    // Runs of 1 to 16 bytes starting in this block; a run never reaches the next block.
    while (*nextRun < done + kBlock && *nextRun + 16 < done + kBlock) {
      const std::size_t start = static_cast<std::size_t>(*nextRun - done);
      const std::size_t length = 1 + random->Next() % 16;
      for (std::size_t k = 0; k < length; ++k) b[start + k] = static_cast<std::uint8_t>(a[start + k] ^ 0x5A);
      *nextRun += spacing;
    }
    if (*nextRun < done + kBlock) *nextRun = done + kBlock + 1;
  };
}

MakeBlock Dense() {
  auto random = std::make_shared<Random>(Random{0x9E3779B97F4A7C15ull});
  return [=](std::uint64_t, std::vector<std::uint8_t>& a, std::vector<std::uint8_t>& b) {
    random->Fill(a);
    b = a;
    for (std::size_t i = 0; i < kBlock; i += 4) b[i] = static_cast<std::uint8_t>(a[i] ^ (1 + a[i + 1] % 255));
  };
}

MakeBlock Independent() {
  auto first = std::make_shared<Random>(Random{0x9E3779B97F4A7C15ull});
  auto second = std::make_shared<Random>(Random{0xD1B54A32D192ED03ull});
  return [=](std::uint64_t, std::vector<std::uint8_t>& a, std::vector<std::uint8_t>& b) {
    first->Fill(a);
    second->Fill(b);
  };
}

MakeBlock Everywhere() {
  auto random = std::make_shared<Random>(Random{0x9E3779B97F4A7C15ull});
  return [=](std::uint64_t, std::vector<std::uint8_t>& a, std::vector<std::uint8_t>& b) {
    random->Fill(a);
    for (std::size_t i = 0; i < kBlock; ++i) b[i] = static_cast<std::uint8_t>(a[i] ^ 0xA5);
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s FIRST SECOND SIZE_MIB RUNS|dense|random|everywhere\n", argv[0]);
    return 2;
  }
  const std::uint64_t size = std::strtoull(argv[3], nullptr, 10) << 20;
  const char* kind = argv[4];
  if (size == 0) return 2;
  MakeBlock make;
  if (std::strcmp(kind, "dense") == 0) {
    make = Dense();
  } else if (std::strcmp(kind, "random") == 0) {
    make = Independent();
  } else if (std::strcmp(kind, "everywhere") == 0) {
    make = Everywhere();
  } else {
    const std::uint64_t runs = std::strtoull(kind, nullptr, 10);
    if (runs == 0 || runs * 64 > size) return 2;
    make = SparseRuns(size, runs);
  }
  std::FILE* first = std::fopen(argv[1], "wb");
  std::FILE* second = std::fopen(argv[2], "wb");
  if (first == nullptr || second == nullptr) return 2;
  std::vector<std::uint8_t> a(kBlock), b(kBlock);
  for (std::uint64_t done = 0; done < size; done += kBlock) {
    make(done, a, b);
    std::fwrite(a.data(), 1, kBlock, first);
    std::fwrite(b.data(), 1, kBlock, second);
  }
  return std::fclose(first) == 0 && std::fclose(second) == 0 ? 0 : 1;
}
