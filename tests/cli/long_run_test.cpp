// Long runs are written piece by piece from bounded memory; the bytes must
// be exactly those of the row built whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cli/compare_command.h"
#include "cli/json_writer.h"
#include "support/minimal_pe.h"
#include "support/program_output.h"
#include "support/temp_dir.h"

namespace varomby::cli {
namespace {

using varomby::testing::MinimalPe;
using varomby::testing::TempDir;

std::string Output(const std::vector<std::string>& args, const CompareTuning& tuning) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  const varomby::testing::ProgramOutput result = varomby::testing::CaptureOutput(
      [&](std::FILE* out, std::FILE* err) { return RunCompareCommand(views, out, err, tuning); });
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, kExitDiffer);
  return result.out;
}

TEST(LongRunTest, RowsWrittenInPiecesEqualRowsBuiltWhole) {
  TempDir dir;
  constexpr std::size_t kLength = 400 * 1024;
  std::mt19937 random(7);
  std::string first = MinimalPe(kLength);  // rows carry addresses and --disasm decodes them
  std::string second = first;
  // Random bytes with code page 936 characters and zero bytes, one long run
  // from 4096 to the end of the first 300 KiB, then short runs.
  for (std::size_t i = 4096; i < kLength; ++i) {
    first[i] = static_cast<char>(random() % 256);
    second[i] = static_cast<char>(random() % 256);
    if (i < 300 * 1024 && first[i] == second[i]) second[i] = static_cast<char>(first[i] ^ 0x5A);
    if (i >= 300 * 1024 && i % 97 == 0) second[i] = first[i];
  }
  // Characters cut by the 64 KiB pieces of the long run.
  for (const std::size_t cut : {std::size_t{4096 + 65535}, std::size_t{4096 + 2 * 65536 - 1}}) {
    first.replace(cut, 2, "\xC4\xE3");
    second.replace(cut, 2, "\xBA\xC3");
  }
  const std::string path1 = dir.Write("first", first);
  const std::string path2 = dir.Write("second", second);

  const CompareTuning whole{std::size_t{1} << 20, SIZE_MAX};
  const CompareTuning tunings[] = {
      DefaultCompareTuning(),
      {std::size_t{1} << 20, 1000},  // long runs inside a block, spilled runs across blocks
      {4096, 1 << 30},               // runs across many blocks, collected in memory
      {4096, 100},
      {7, 5},
  };
  const std::vector<std::string> forms[] = {
      {path1, path2},
      {"--json", path1, path2},
      {"--json", "--disasm", path1, path2},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.size());
    const std::string expected = Output(form, whole);
    ASSERT_GT(expected.size(), 2 * kLength);
    for (const CompareTuning& tuning : tunings) {
      SCOPED_TRACE(tuning.blockSize);
      SCOPED_TRACE(tuning.longRunBytes);
      EXPECT_TRUE(Output(form, tuning) == expected);
    }
  }
}

TEST(Cp936DecoderTest, PiecesDecodeAsTheWholeText) {
  const std::string texts[] = {
      "\xC4\xE3\xBA\xC3 plain \xC4",
      "\xFF\xC4\xE3\xC4"
      "A\x81\x81\x81",
      "\xC4\xC4\xE3\xE3",
      "",
  };
  for (const std::string& text : texts) {
    Cp936Decoder whole;
    std::string expected;
    whole.AppendUtf8(text, expected);
    for (std::size_t pieceSize = 1; pieceSize <= 3; ++pieceSize) {
      Cp936Decoder pieces;
      std::string got;
      for (std::size_t at = 0; at < text.size() || at == 0; at += pieceSize) {
        const bool last = at + pieceSize >= text.size();
        pieces.AppendUtf8Piece(std::string_view(text).substr(std::min(at, text.size()), pieceSize), last, got);
        if (last) break;
      }
      EXPECT_EQ(got, expected) << text << " in pieces of " << pieceSize;
    }
  }
}

}  // namespace
}  // namespace varomby::cli
