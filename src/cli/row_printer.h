#pragma once
// The comparison's rows on the command line, as the window's log lines, as
// JSON Lines or as a listing.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/context_output.h"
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

// The options that choose what the rows look like.
struct RowOptions {
  bool json = false;
  bool quiet = false;
  int context = -1;  // --context=N: instructions before and after, or -1
  int listing = -1;  // --listing[=N]: likewise, or -1 for rows
  std::vector<const RowFieldExtension*> extensions;
  // Plain rows go to a terminal (and --raw was not given): they are shown
  // as TerminalText makes them, not as the log's bytes.
  bool terminalText = false;
};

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

  // Writes `literal` (a text constant) at `out`.
  template <std::size_t N>
  static char* PutLiteral(char* out, const char (&literal)[N]);

  char* PutNumber(char* out, std::uint64_t value) { return std::to_chars(out, out + 20, value).ptr; }

  // A field whose code page 936 text becomes a JSON string.
  template <std::size_t N>
  char* PutAnsi(char* out, const char (&keyAndQuote)[N], std::string_view text);

  // The standard fields of a row, the bulk of the output, written straight
  // into the line with their keys as constants.
  void WriteJsonFields(std::uint64_t offset, std::uint64_t length,
                       const std::array<std::string_view, kResultColumns>& cells);

  // The characters of `bytes` (zero bytes left out) as a JSON string's
  // content, after `keyAndQuote`.
  template <std::size_t N>
  char* PutCharText(char* out, const char (&keyAndQuote)[N], std::span<const std::uint8_t> bytes);

  // A row without added fields, the bulk of the output, written straight
  // from the run's bytes into the line: the texts of its cells that are
  // plain ASCII (position, hex) need no decoding, and where the pair has no
  // addresses its meaning is the same empty fields on every row.
  void WriteJsonRow(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

  // The fields before the cells of a long run, whose cells come in pieces.
  void BeginJson(std::uint64_t offset, std::uint64_t length, const RowCells& cells);

  void EndJson();

  void WriteJson(const RowContext& row);

  // What the run's first byte is in the first file's image: its section,
  // header field and symbol; "" each where the pair has no addresses. Rows
  // come in increasing order: the lookups start where the last row's ended.
  void WriteMeaning(std::uint64_t offset);

  void WriteSymbolPlace(const std::optional<ImageModel::SymbolPlace>& symbol);

  bool WriteLongRow(std::uint64_t offset, std::uint64_t length, const ByteSource& first, const ByteSource& second);

  void WriteListing(std::uint64_t offset, std::uint64_t length, const RowCells& cells);

  // A listing shows at most the start of a long run's bytes: only that
  // start is read.
  bool WriteLongListing(const LongRowContext& row);

  // An option that has no piecewise form needs the run's bytes whole.
  bool WriteWholeAfterAll(const LongRowContext& row);

  const RowOptions& options_;
  const ComparisonState& state_;
  ContextOutput* context_;
  bool colour_;
  StagedOutput& out_;
  ProgressBar& progress_;
  Cp936Decoder decoder_;
  JsonLineWriter json_;
  RowText rowText_;
  TerminalText terminal_;
  std::string terminalLine_;  // a row's line as the terminal shows it
  std::string charText_;      // a side's characters while they become JSON
  std::string noAddress_;     // a pair without addresses: the address cell's JSON and closing quote
  ImageModel::Hints hints_;   // where the last row's meaning was found
  std::string lines_;         // the gathered log lines are its first linesUsed_ bytes
  std::size_t linesUsed_ = 0;
  std::size_t longRunBytes_;
  RunCollector collector_;
  bool collecting_ = false;
  bool failed_ = false;
};

}  // namespace varomby::cli
