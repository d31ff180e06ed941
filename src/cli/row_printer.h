#pragma once
// The comparison's rows on the command line, as the window's log lines, as
// JSON Lines or as a listing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/context_output.h"
#include "cli/json_row.h"
#include "cli/json_writer.h"
#include "cli/long_run.h"
#include "cli/progress_bar.h"
#include "cli/row_fields.h"
#include "cli/staged_output.h"
#include "cli/terminal_text.h"
#include "common/byte_source.h"
#include "compare/diff_engine.h"
#include "compare/result_row.h"
#include "image/comparison_state.h"
#include "image/image_model.h"

namespace varomby::cli {

// Writes each run as the window's row would read in the log or as JSON.
// Rows are gathered in one reused text and written out in large pieces.
// A run too long to hold whole is collected in temporary files and written
// piece by piece, with the same bytes.
class RowPrinter final : public DiffSink {
 public:
  RowPrinter(const RowOptions& options, const ComparisonState& state, StagedOutput& out, ProgressBar& progress,
             std::size_t longRunBytes, ContextOutput* context, bool colour)
      : options_(options),
        state_(state),
        context_(context),
        colour_(colour),
        out_(out),
        progress_(progress),
        json_(decoder_, [&out](std::string& text, std::size_t size) { out.Hand(text, size); }),
        jsonRows_(state, json_, ChooseRowJsonParts(options, *context), kWriteBytes),
        longRunBytes_(longRunBytes),
        collector_(longRunBytes) {}

  bool OnRun(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override;

  bool TakesRunPieces() const override { return true; }

  bool OnRunPiece(std::uint64_t, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override;

  bool OnRunEnd(std::uint64_t offset, std::uint64_t length) override;

  bool OnProgress(std::uint64_t done) override;

  // Writes out the rows still gathered.
  void Flush();

  // A long run could not be kept in or read back from its temporary files.
  bool Failed() const { return failed_; }

  // Where lines after the rows are written (then Flush).
  JsonLineWriter& Json() { return json_; }

 private:
  // Gathered rows are written once they fill this many bytes.
  static constexpr std::size_t kWriteBytes = StagedOutput::kHandBytes;

  // The row's log line, the bulk of the plain output, written straight
  // from the run's bytes: the line AppendLogLine makes of its cells.
  void WriteLogLine(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

  bool Fail();

  bool WriteLongRow(std::uint64_t offset, std::uint64_t length, const ByteSource& first, const ByteSource& second);

  void WriteListing(std::uint64_t offset, std::uint64_t length, const RowCells& cells);

  // A listing shows at most the start of a long run's bytes: only that
  // start is read.
  bool WriteLongListing(const LongRowContext& row);

  const RowOptions& options_;
  const ComparisonState& state_;
  ContextOutput* context_;
  bool colour_;
  StagedOutput& out_;
  ProgressBar& progress_;
  Cp936Decoder decoder_;
  JsonLineWriter json_;
  JsonRowWriter jsonRows_;
  TerminalText terminal_;
  std::string terminalLine_;  // a row's line as the terminal shows it
  std::string lines_;         // the gathered log lines are its first linesUsed_ bytes
  std::size_t linesUsed_ = 0;
  std::size_t longRunBytes_;
  RunCollector collector_;
  bool collecting_ = false;
  bool failed_ = false;
};

}  // namespace varomby::cli
