#pragma once
// The parts of a JSON row: keys added after the standard ones (see
// cli/json_row.h), each by one function, in the order ChooseRowJsonParts
// lists them.
//
// To add keys: write the function (RowJsonPart::append, and appendLongRun
// where the keys can be made from a long run's pieces) and list it at its
// place in ChooseRowJsonParts. A part chosen by a flag of its own that only
// adds keys is listed, with its flag and help line, in RowFieldExtensions;
// the flag is then accepted by the comparison command and shown by --help.
// The plain (log) output never changes: it stays byte-equal to the log.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cli/context_output.h"
#include "cli/json_writer.h"
#include "common/byte_source.h"
#include "compare/result_row.h"
#include "image/comparison_state.h"
#include "image/image_model.h"

namespace varomby::cli {

// What an extension may look at for one row.
struct RowContext {
  std::uint64_t offset;  // 0-based offset of the run
  std::span<const std::uint8_t> first;
  std::span<const std::uint8_t> second;
  const RowCells& cells;
  const ComparisonState& state;  // the comparison's pair kind and image models
};

// What an extension may look at for a run too long to be held whole: its
// bytes are read from the two sources (from offset 0, `length` bytes each)
// in bounded pieces. Only cells 0 and 1 are filled.
struct LongRowContext {
  std::uint64_t offset;
  std::uint64_t length;
  const ByteSource& first;
  const ByteSource& second;
  const RowCells& cells;
  const ComparisonState& state;
};

// What the standard keys found the run's first byte to be in the first
// file's image: "" and no symbol where the pair has no addresses.
struct RowMeaning {
  std::string_view section;
  std::string_view field;
  std::optional<ImageModel::SymbolPlace> symbol;
  const HeaderRecord* record = nullptr;  // the field's record, or null
};

// One part: adds its keys to a row's JSON object.
struct RowJsonPart {
  std::function<void(const RowContext& row, const RowMeaning& meaning, JsonLineWriter& json)> append;
  // The same keys for a long run, in bounded memory; false when a source
  // could not be read. Without it a long run is read whole for the part.
  std::function<bool(const LongRowContext& row, const RowMeaning& meaning, JsonLineWriter& json)> appendLongRun;
  // False for a part that reads only the meaning and the files: the row's
  // cells are then not made for it.
  bool readsCells = true;
};

// An option that only adds keys, chosen by its own flag.
struct RowFieldExtension {
  std::string_view flag;  // e.g. "--name"
  std::string_view help;  // one line for --help
  void (*appendFields)(const RowContext& row, JsonLineWriter& json);
  // The same fields for a long run, in bounded memory; false when a source
  // could not be read. Without it a long run is read whole for the option.
  bool (*appendLongRunFields)(const LongRowContext& row, JsonLineWriter& json) = nullptr;
};

std::span<const RowFieldExtension> RowFieldExtensions();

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

// The parts that `options` choose, in the order their keys are written;
// `context` writes context1/context2 with --context.
std::vector<RowJsonPart> ChooseRowJsonParts(const RowOptions& options, ContextOutput& context);

}  // namespace varomby::cli
