#pragma once
// The one writer of a JSON row (--json): its key list and the writing of
// every row, held whole or too long to hold, with the parts that options
// add after the standard keys.
//
// A row's keys, in order:
//   1. the standard keys, on every row (kRowKeys): offset, length,
//      position, address, hex1, hex2, text1, text2, section, field, symbol;
//   2. the parts' keys, in the order ChooseRowJsonParts (row_fields.cpp)
//      lists the parts. A new key is added there, as a part, at its place
//      in that list; nothing else needs to change.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/json_writer.h"
#include "cli/row_fields.h"
#include "common/byte_source.h"
#include "image/comparison_state.h"
#include "image/image_model.h"

namespace varomby::cli {

// The standard keys of a JSON row, indexes into kRowKeys.
enum class RowKey : std::size_t {
  kOffset,
  kLength,
  kPosition,
  kAddress,
  kHex1,
  kHex2,
  kText1,
  kText2,
  kSection,
  kField,
  kSymbol,
};

inline constexpr std::array<std::string_view, 11> kRowKeys = {
    "offset", "length", "position", "address", "hex1", "hex2", "text1", "text2", "section", "field", "symbol"};

constexpr std::string_view RowKeyName(RowKey key) { return kRowKeys[static_cast<std::size_t>(key)]; }

// Writes each row as one JSON object on its own line into `json`.
class JsonRowWriter {
 public:
  // Lines are handed on once the held text reaches `handBytes`.
  JsonRowWriter(const ComparisonState& state, JsonLineWriter& json, std::vector<RowJsonPart> parts,
                std::size_t handBytes)
      : state_(state), json_(json), parts_(std::move(parts)), handBytes_(handBytes) {}

  // The row of a run held whole.
  void Write(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

  // The row of a run too long to hold, its bytes read from the sources in
  // pieces (each `length` bytes from offset 0); only the position and
  // address of `cells` are used. False when a source fails.
  bool WriteLong(std::uint64_t offset, std::uint64_t length, const ByteSource& first, const ByteSource& second,
                 const RowCells& cells);

 private:
  // The standard keys from offset to text2, straight from the run's bytes:
  // the position and hex texts are plain ASCII and need no decoding.
  char* PutCells(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

  // The characters of `bytes` (zero bytes left out) as a JSON string's
  // content.
  char* PutCharText(char* out, std::span<const std::uint8_t> bytes);

  // section, field and symbol: what the run's first byte is in the first
  // file's image, "" each where the pair has no addresses. Rows come in
  // increasing order: the lookups start where the last row's ended.
  RowMeaning PutMeaning(std::uint64_t offset);

  void EndRow();

  const ComparisonState& state_;
  JsonLineWriter& json_;
  std::vector<RowJsonPart> parts_;
  std::size_t handBytes_;
  std::string charText_;     // a side's characters while they become JSON
  std::string noAddress_;    // a pair without addresses: the address cell's JSON
  ImageModel::Hints hints_;  // where the last row's meaning was found
};

}  // namespace varomby::cli
