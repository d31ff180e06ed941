#pragma once
// Opening the two compared files and the checks made before any byte is
// compared, shared by the window and the command line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "image/comparison_state.h"
#include "image/noise_places.h"

namespace varomby {

enum class OpenProblem { kNone, kCannotOpenFirst, kCannotOpenSecond, kLengthsDiffer };

// Both files open, with the length measured through these very handles;
// they are the handles the comparison then reads.
struct ComparedFiles {
  InputFile first;
  InputFile second;
  std::uint64_t length = 0;
  // The pair's kind and both files' image models, built for this comparison.
  ComparisonState state;
};

struct OpenedFiles {
  std::optional<ComparedFiles> files;  // set exactly when problem is None
  OpenProblem problem = OpenProblem::kNone;
  // For LengthsDiffer: both lengths, and whether both files are PE images
  // or both ELF files (two builds that a function comparison can pair).
  std::uint64_t firstLength = 0;
  std::uint64_t secondLength = 0;
  bool bothImagesOfOneFormat = false;
};

// Which files' image models a comparison's user reads: every row's address
// and meaning come from the first file's; only the instructions of the
// second file's side (context, listings) need the second's; a user that
// lists no rows needs none.
enum class ImageModels { kNone, kFirstFile, kBothFiles };

// Opens `path1`, then `path2`; tests the first and, only when it passes, the
// second for the PE signature (and, failing that, both alike for the ELF
// magic); compares the lengths; when both are PE files or both ELF files
// builds the image models that `models` asks for (the other stays empty).
// A refused pair builds nothing.
OpenedFiles OpenComparedFiles(const std::string& path1, const std::string& path2,
                              ImageModels models = ImageModels::kBothFiles);

// The image model of one file of a pair of that kind (none for PairKind::kOther):
// what OpenComparedFiles builds, for a user that builds it later or elsewhere.
// Reads `file` only through ReadAt, so it may run beside a comparison of it.
ImageModel ReadImageModel(const ByteSource& file, PairKind pair, std::uint64_t length);

// The noise places of one file of a pair of that kind (none for
// PairKind::kOther), read through ReadAt alone like ReadImageModel.
std::vector<NoisePlace> ReadNoisePlaces(const ByteSource& file, PairKind pair, std::uint64_t length);

}  // namespace varomby
