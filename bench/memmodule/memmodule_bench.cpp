// Loading a hostile image against loading a normal one of the same file
// size, side by side: the hostile images claim a 1 GiB image with a
// relocation block or an export name table spanning it. The counter
// "ratio" is the hostile load's time over the normal load's (goal: <= 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <functional>

#include "memmodule/machine/create_machine.h"
#include "memmodule/memory_module.h"
#include "tests/memmodule/built_image.h"

namespace varomby {
namespace {

using testing::BuiltImage;
constexpr std::uint32_t kGiB = 0x40000000;
constexpr std::uint32_t kRelocations = 0x1800;
constexpr std::uint32_t kExports = 0x1400;

// A small DLL: an entry point that accepts, a relocation block for one
// absolute pointer, and an export table of three names.
BuiltImage NormalImage() {
  BuiltImage image;
  const std::uint8_t entry[] = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00};  // mov eax, 1; ret 12
  image.At(0x1000, entry).At<std::uint32_t>(0x1100, BuiltImage::kImageBase + 0x1000);
  const std::uint16_t entries[] = {0x3100, 0x0000};
  image.Directory(kDirectoryBaseRelocation, kRelocations, 12).At(kRelocations, IMAGE_BASE_RELOCATION{0x1000, 12});
  image.At(kRelocations + 8, entries);
  const IMAGE_EXPORT_DIRECTORY exports = testing::ExportDirectory(1, 3, 3, 0x1440);
  const std::uint32_t functions[] = {0x1000, 0x1000, 0x1000};
  const std::uint32_t names[] = {0x1500, 0x1510, 0x1520};
  const std::uint16_t ordinals[] = {0, 1, 2};
  image.Directory(kDirectoryExport, kExports, 0x200).At(kExports, exports).At(0x1440, functions);
  image.At(0x1460, names).At(0x1480, ordinals).Text(0x1500, "Alpha").Text(0x1510, "Beta").Text(0x1520, "Gamma");
  return image;
}

// The same file claiming 1 GiB, with one relocation block spanning it.
BuiltImage HostileRelocations() {
  BuiltImage image = NormalImage();
  image.Nt([](IMAGE_NT_HEADERS32& nt) { nt.OptionalHeader.SizeOfImage = kGiB; });
  image.Directory(kDirectoryBaseRelocation, kRelocations, kGiB - kRelocations);
  return std::move(image.At(kRelocations, IMAGE_BASE_RELOCATION{0x1000, kGiB - kRelocations}));
}

// The same file claiming 1 GiB, with an export name table spanning it.
BuiltImage HostileExports() {
  BuiltImage image = NormalImage();
  image.Nt([](IMAGE_NT_HEADERS32& nt) { nt.OptionalHeader.SizeOfImage = kGiB; });
  return std::move(
      image.At<std::uint32_t>(kExports + offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfNames), (kGiB - 0x1460) / 4));
}

// Seconds to load `image` on a fresh machine, look up a name it does not
// export (a full walk) and release it.
double LoadSeconds(std::vector<std::uint8_t>& image) {
  const auto start = std::chrono::steady_clock::now();
  const auto machine = CreateMachine32();
  MemoryModule module(*machine);
  benchmark::DoNotOptimize(module.Load(image));
  benchmark::DoNotOptimize(module.GetProc("Missing"));
  module.Unload();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void HostileAgainstNormal(benchmark::State& state, const std::function<BuiltImage()>& makeHostile) {
  BuiltImage normal = NormalImage();
  BuiltImage hostile = makeHostile();
  if (normal.bytes().size() != hostile.bytes().size()) state.SkipWithError("files of different sizes");
  double normalTotal = 0;
  double hostileTotal = 0;
  for (auto _ : state) {
    normalTotal += LoadSeconds(normal.bytes());
    const double seconds = LoadSeconds(hostile.bytes());
    hostileTotal += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["ratio"] = hostileTotal / normalTotal;
}

void BM_HostileRelocationsAgainstNormal(benchmark::State& state) { HostileAgainstNormal(state, HostileRelocations); }
void BM_HostileExportsAgainstNormal(benchmark::State& state) { HostileAgainstNormal(state, HostileExports); }
BENCHMARK(BM_HostileRelocationsAgainstNormal)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileExportsAgainstNormal)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varomby
