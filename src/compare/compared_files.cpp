/*
 * Opens both files and refuses a pair that cannot be opened and measured or whose lengths differ.
 * It sorts the pair as both PE, both ELF or other, and builds image models only for an
 * equal-length PE or ELF pair, as far as the caller asks. ReadImageModel and ReadNoisePlaces pick
 * the format's reader by pair kind.
 */
#include "compare/compared_files.h"

#include <utility>

#include "elf/elf_image_model.h"
#include "elf/elf_noise_places.h"
#include "pe/pe_image_model.h"
#include "pe/pe_noise_places.h"
#include "pe/pe_reader.h"

namespace varomby {
namespace {

// An opened file whose length cannot be learned cannot be compared either.
std::optional<InputFile> OpenMeasurable(const std::string& path) {
  auto file = InputFile::Open(path);
  // A negative Size counts as not opened, so the casts of Size to unsigned below always see a real
  // length.
  if (file && file->Size() < 0) return std::nullopt;
  return file;
}

bool BothElf(const InputFile& first, const InputFile& second) {
  return IsElfFile(first, static_cast<std::uint64_t>(first.Size())) &&
         IsElfFile(second, static_cast<std::uint64_t>(second.Size()));
}

}  // namespace

OpenedFiles OpenComparedFiles(const std::string& path1, const std::string& path2, ImageModels models) {
  auto first = OpenMeasurable(path1);
  auto second = OpenMeasurable(path2);
  // Both paths are opened before either failure is reported, and the first file's failure is the
  // one reported when both fail.
  if (!first) return {std::nullopt, OpenProblem::kCannotOpenFirst};
  if (!second) return {std::nullopt, OpenProblem::kCannotOpenSecond};

  const bool bothPe = IsPeFile(&*first) && IsPeFile(&*second);
  // The ELF test runs only when the PE test did not pass for both, so a pair is never both kinds.
  const bool bothElf = !bothPe && BothElf(*first, *second);

  const std::int64_t length = first->Size();
  if (length != second->Size()) {
    return {std::nullopt, OpenProblem::kLengthsDiffer, static_cast<std::uint64_t>(length),
            static_cast<std::uint64_t>(second->Size()), bothPe || bothElf};
  }
  ComparedFiles files{std::move(*first), std::move(*second), static_cast<std::uint64_t>(length), {}};
  if (!bothPe && !bothElf) return {std::move(files), OpenProblem::kNone};
  files.state.pair = bothPe ? PairKind::kBothPe : PairKind::kBothElf;
  // Example: kFirstFile fills state.first only, and state.second stays empty.
  if (models != ImageModels::kNone) files.state.first = ReadImageModel(files.first, files.state.pair, files.length);
  if (models == ImageModels::kBothFiles) {
    files.state.second = ReadImageModel(files.second, files.state.pair, files.length);
  }
  return {std::move(files), OpenProblem::kNone};
}

ImageModel ReadImageModel(const ByteSource& file, PairKind pair, std::uint64_t length) {
  switch (pair) {
    case PairKind::kBothPe: return MakeImageModel(ReadPeImageModel(file, length));
    // An ELF file its reader rejects gives an empty model, not a failure.
    case PairKind::kBothElf: return MakeImageModel(ReadElfImageModel(file, length).value_or(ImageModelParts{}));
    case PairKind::kOther: break;
  }
  return {};
}

std::vector<NoisePlace> ReadNoisePlaces(const ByteSource& file, PairKind pair, std::uint64_t length) {
  switch (pair) {
    case PairKind::kBothPe: return ReadPeNoisePlaces(file, length);
    case PairKind::kBothElf: return ReadElfNoisePlaces(file, length);
    case PairKind::kOther: break;
  }
  return {};
}

}  // namespace varomby
