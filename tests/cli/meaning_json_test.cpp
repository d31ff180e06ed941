// --json rows say what each difference touches: a MinGW DLL pair (32- and
// 64-bit) patched in header fields, the import and export tables, the
// section table and code, against golden files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/compare_command.h"
#include "common/whole_file.h"
#include "pe/pe_image_model.h"
#include "support/golden.h"
#include "support/program_output.h"
#include "support/temp_dir.h"

namespace varomby::cli {
namespace {

// Where each patch goes: `distance` bytes into the record named `record`, or
// into the code of the symbol named `record` when `code` is set.
struct Patch {
  const char* record;
  std::uint64_t distance;
  bool code = false;
};

std::uint64_t PatchOffset(const ImageModelParts& parts, const ImageModel& model, const Patch& patch) {
  if (patch.code) {
    const auto it = std::find_if(parts.symbols.begin(), parts.symbols.end(),
                                 [&](const ImageSymbol& s) { return s.name == patch.record; });
    EXPECT_NE(it, parts.symbols.end()) << patch.record;
    return it != parts.symbols.end() ? model.FileOffsetOf(it->address + patch.distance).value_or(0) : 0;
  }
  const auto it = std::find_if(parts.records.begin(), parts.records.end(),
                               [&](const HeaderRecord& r) { return r.name == patch.record; });
  EXPECT_NE(it, parts.records.end()) << patch.record;
  return it != parts.records.end() ? it->fileOffset + patch.distance : 0;
}

// The fixture DLL and a copy with one bit flipped in each patched place,
// written to `dir`.
std::pair<std::string, std::string> PatchedPair(const std::string& dll, const testing::TempDir& dir) {
  const Result<ByteBuffer, WholeFileProblem> originalRead =
      ReadWholeFile(std::string(VAROMBY_PE_FIXTURE_DIR) + "/" + dll + ".dll");
  EXPECT_TRUE(originalRead.Ok());
  if (!originalRead) return {};
  const ByteBuffer& original = *originalRead;
  const MemorySource source(original);
  const ImageModelParts parts = ReadPeImageModel(source, original.size());
  const ImageModel model = MakeImageModel(parts);

  const Patch patches[] = {
      {"DosHeader.e_res2[3]", 1},
      {"FileHeader.TimeDateStamp", 0},
      {"OptionalHeader.CheckSum", 2},
      {"OptionalHeader.DataDirectory[IMPORT].Size", 0},
      {"Section[.text].Characteristics", 3},
      {"ImportDescriptor[KERNEL32.dll].FirstThunk", 0},
      {"IAT KERNEL32.dll!CreateFileW", 0},
      {"IAT KERNEL32.dll!#17", 1},
      {"HintName KERNEL32.dll!CreateFileW", 4},
      {"ExportDirectory.NumberOfNames", 0},
      {"EAT Add", 0},
      {"EAT #17", 1},
      {"ExportName Mul", 1},
      {"Add", 0, true},
      {"Add", 5, true},
      {"EntryPoint", 2, true},
  };
  ByteBuffer patched = original;
  for (const Patch& patch : patches) patched[PatchOffset(parts, model, patch)] ^= 0x01;
  return {dir.Write(dll + ".dll", original), dir.Write(dll + "-patched.dll", patched)};
}

class MeaningJsonTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MeaningJsonTest, RowsNameSectionFieldAndSymbol) {
  const std::string dll = GetParam();
  testing::TempDir dir;
  const auto [first, second] = PatchedPair(dll, dir);
  const testing::ProgramOutput result = testing::RunCommand(RunCompareCommand, {"--json", first, second});
  EXPECT_EQ(result.status, kExitDiffer);
  testing::ExpectMatchesGolden(std::filesystem::path(VAROMBY_CLI_GOLDEN_DIR) / (dll + ".jsonl"), result.out);
}

// The same rows as a listing: each header field's value on both sides, an
// import or export slot by the name it points to, the lines around each row.
class MeaningListingTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MeaningListingTest, FieldsShowTheirValuesOnBothSides) {
  const std::string dll = GetParam();
  testing::TempDir dir;
  const auto [first, second] = PatchedPair(dll, dir);
  const testing::ProgramOutput result = testing::RunCommand(RunCompareCommand, {"--listing", first, second});
  EXPECT_EQ(result.status, kExitDiffer);
  testing::ExpectMatchesGolden(std::filesystem::path(VAROMBY_CLI_GOLDEN_DIR) / (dll + "_listing.txt"), result.out);
}

INSTANTIATE_TEST_SUITE_P(MinGW, MeaningListingTest, ::testing::Values("meaning32", "meaning64"));

INSTANTIATE_TEST_SUITE_P(MinGW, MeaningJsonTest, ::testing::Values("meaning32", "meaning64", "meaning64s"));

}  // namespace
}  // namespace varomby::cli
