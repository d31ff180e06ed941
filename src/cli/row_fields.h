#pragma once
// The hook through which an option adds fields to every JSON row.
//
// To add an option (for example one that decodes each side's bytes):
//   1. write a function with the signature of RowFieldExtension::appendFields
//      that adds its fields to the row's JSON object;
//   2. list it, with its flag and help line, in kRowFieldExtensions in
//      row_fields.cpp.
// The flag is then accepted by the comparison command, shown by --help and,
// when given, the function runs for each row after the standard fields.
// The plain (log) output never changes: it stays byte-equal to the log.
#include <cstdint>
#include <span>
#include <string_view>

#include "cli/json_writer.h"
#include "common/byte_source.h"
#include "compare/result_row.h"
#include "image/comparison_state.h"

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

struct RowFieldExtension {
  std::string_view flag;  // e.g. "--name"
  std::string_view help;  // one line for --help
  void (*appendFields)(const RowContext& row, JsonLineWriter& json);
  // The same fields for a long run, in bounded memory; false when a source
  // could not be read. Without it a long run is read whole for the option.
  bool (*appendLongRunFields)(const LongRowContext& row, JsonLineWriter& json) = nullptr;
};

std::span<const RowFieldExtension> RowFieldExtensions();

}  // namespace varomby::cli
