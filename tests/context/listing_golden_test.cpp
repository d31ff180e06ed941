// Golden listings of real patches in MinGW-built DLLs, 32- and 64-bit: a
// short and a near jcc flip, a changed immediate, a call replaced by NOPs,
// a run that starts inside an instruction, boundaries that part and meet
// again, a run across a section boundary and a header field; the same as
// --json --context.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/compare_command.h"
#include "common/byte_source.h"
#include "pe/pe_image_model.h"
#include "support/golden.h"
#include "support/program_output.h"
#include "support/temp_dir.h"

namespace varomby {
namespace {

const std::filesystem::path kFixtures = VAROMBY_CONTEXT_FIXTURE_DIR;
const std::filesystem::path kGolden = std::filesystem::path(VAROMBY_TEST_SOURCE_DIR) / "golden";

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Patch {
  std::size_t at;  // from the marker
  std::string bytes;
};

// The fixture's patches (see fixtures/patches.c), then, inverted, the last
// two bytes of .text with the first two of the section after it in the
// file, and the header's time stamp.
std::string Patched(std::string dll) {
  const std::string marker("\x8D\x76\x00\x8D\x76\x00\x89\xC9\x85\xC9", 10);
  const std::size_t base = dll.find(marker);
  EXPECT_NE(base, std::string::npos);
  if (base == std::string::npos) return dll;
  const Patch patches[] = {
      {10, "\x75"}, {21, "\x78\x56\x34\x12"},   {35, "\x90\x90\x90\x90\x90"},
      {52, "\x84"}, {67, std::string(1, '\0')}, {80, "\x31\xC0\xC3"},
  };
  for (const Patch& patch : patches) dll.replace(base + patch.at, patch.bytes.size(), patch.bytes);

  const MemorySource source({reinterpret_cast<const std::uint8_t*>(dll.data()), dll.size()});
  const ImageModel model = MakeImageModel(ReadPeImageModel(source, dll.size()));
  const auto sections = model.Sections();
  const auto text = std::find_if(sections.begin(), sections.end(), [](const auto& s) { return s.name == ".text"; });
  EXPECT_NE(text, sections.end());
  if (text == sections.end()) return dll;
  const std::size_t end = text->fileOffset + text->fileSize;
  for (std::size_t at = end - 2; at < end + 2; ++at) dll[at] = static_cast<char>(~dll[at]);
  // A header field: the file header's TimeDateStamp, 8 bytes past "PE\0\0".
  const std::size_t timeStamp = dll.find(std::string("PE\0\0", 4)) + 8;
  for (std::size_t at = timeStamp; at < timeStamp + 4; ++at) dll[at] = static_cast<char>(~dll[at]);
  return dll;
}

TEST(ListingGolden, RealPatchesIn32And64BitDlls) {
  for (const char* name : {"patches32", "patches64"}) {
    SCOPED_TRACE(name);
    const std::string original = ReadBytes(kFixtures / (std::string(name) + ".dll"));
    ASSERT_FALSE(original.empty());
    testing::TempDir dir;
    const std::string first = dir.Write("original.dll", original);
    const std::string second = dir.Write("patched.dll", Patched(original));
    const auto result = testing::RunCommand(cli::RunCompareCommand, {"--listing", first, second});
    EXPECT_EQ(result.status, cli::kExitDiffer) << result.err;
    testing::ExpectMatchesGolden(kGolden / (std::string(name) + ".txt"), result.out);
    // The same contexts as JSON, one instruction before and after.
    const auto json = testing::RunCommand(cli::RunCompareCommand, {"--json", "--context=1", first, second});
    EXPECT_EQ(json.status, cli::kExitDiffer) << json.err;
    testing::ExpectMatchesGolden(kGolden / (std::string(name) + "_context.jsonl"), json.out);
  }
}

// The named fixture (see fixtures/named.c) with its marker's last byte changed.
std::string MarkerPatched(std::string library) {
  const std::string marker("\x0F\x1F\x44\x00\x5A", 5);
  const std::size_t at = library.find(marker);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(library.find(marker, at + 1), std::string::npos);
  if (at != std::string::npos) library[at + 4] = '\x5B';
  return library;
}

// The addresses that instructions refer to, named in listings and in
// --context: a static function, an import's slot in DLLs and its PLT entry
// in ELF, strings (escaped, a long one cut), a place inside a sized table;
// demangled with -C.
TEST(ListingGolden, NamedTargetsIn32And64BitDllsAndSharedObjects) {
  struct Case {
    const char* library;
    std::vector<std::string> options;
    const char* golden;
  };
  const Case cases[] = {
      {"named32.dll", {"--listing=12"}, "named32_dll.txt"},
      {"named64.dll", {"--listing=12"}, "named64_dll.txt"},
      {"named32.so", {"--listing=12"}, "named32_so.txt"},
      {"named64.so", {"--listing=12"}, "named64_so.txt"},
      {"named64.so", {"--listing=2", "-C"}, "named64_so_demangled.txt"},
      {"named64.dll", {"--json", "--context=3"}, "named64_dll_context.jsonl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string original = ReadBytes(kFixtures / c.library);
    ASSERT_FALSE(original.empty());
    testing::TempDir dir;
    std::vector<std::string> args = c.options;
    args.push_back(dir.Write("original", original));
    args.push_back(dir.Write("patched", MarkerPatched(original)));
    const auto result = testing::RunCommand(cli::RunCompareCommand, args);
    EXPECT_EQ(result.status, cli::kExitDiffer) << result.err;
    testing::ExpectMatchesGolden(kGolden / c.golden, result.out);
  }
}

}  // namespace
}  // namespace varomby
