#pragma once
// `varomby-cli [options] FILE1 FILE2`: the window's comparison on the
// command line.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "compare/diff_engine.h"

namespace varomby::cli {

// Exit statuses of the comparison command.
inline constexpr int kExitIdentical = 0;
inline constexpr int kExitDiffer = 1;
inline constexpr int kExitTrouble = 2;

// Runs the comparison with the arguments after the program name. Rows go
// to `out` (the log's bytes, or JSON Lines with --json), messages to `err`.
int RunCompareCommand(std::span<const std::string_view> args, std::FILE* out, std::FILE* err);

// Sizes inside the comparison that change how it works, never what it
// prints; tests vary them.
struct CompareTuning {
  std::size_t blockSize;     // bytes compared per block
  std::size_t longRunBytes;  // runs longer than this are written piece by piece
};
CompareTuning DefaultCompareTuning();
int RunCompareCommand(std::span<const std::string_view> args, std::FILE* out, std::FILE* err,
                      const CompareTuning& tuning);

class JsonLineWriter;

// What a patch adds to the --json rows of a comparison: each file's bytes,
// seen as the comparison reads them, and lines written after the last row
// once every byte is compared.
struct RowsAddition {
  BlockObserver& first;
  BlockObserver& second;
  std::function<void(JsonLineWriter&)> lastLines;
};

// The --json rows of FILE1 and FILE2 with `addition`; the comparison's
// exit status.
int RunJsonRows(const std::string& path1, const std::string& path2, const RowsAddition& addition, std::FILE* out,
                std::FILE* err);

class StagedOutput;

// Rows in a patch's own form, written in place of the comparison's.
class PatchRows : public DiffSink {
 public:
  // Before the first run, for the first file opened: why the pair cannot
  // be written in this form, or nothing. Rows go to `out`.
  virtual std::optional<std::string> Begin(const ByteSource& first, const std::string& path1, std::uint64_t length,
                                           StagedOutput& out) = 0;
  // After the last run: why the rows are not whole (a run stopped), or
  // nothing.
  virtual std::optional<std::string> End() = 0;
};

// The comparison of FILE1 and FILE2 written by `rows`; its exit status.
int RunPatchRows(const std::string& path1, const std::string& path2, PatchRows& rows, std::FILE* out, std::FILE* err);

// The usage text shown by --help.
void PrintUsage(std::FILE* stream);

}  // namespace varomby::cli
