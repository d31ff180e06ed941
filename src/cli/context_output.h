#pragma once
// --context=N (JSON fields context1 and context2) and --listing[=N] (a
// report instead of rows) for the rows of one comparison.
#include <cstdint>
#include <string>

#include "cli/json_writer.h"
#include "common/byte_source.h"
#include "compare/result_row.h"
#include "context/instruction_context.h"
#include "context/row_listing.h"
#include "image/image_model.h"

namespace varomby::cli {

class ContextOutput {
 public:
  // `model` is the first file's model when both files have the same
  // format, else null (no row is then in code). The sources are the
  // compared files, `length` bytes each; all must outlive this object.
  ContextOutput(const ImageModel* model, const ByteSource& first, const ByteSource& second, std::uint64_t length);

  // Adds `context1` and `context2`: the instructions around the row (`[]`
  // outside code), each {"address","hex","text","changed"}; outside code
  // also `data1` and `data2`: {"offset","hex","string"}, the 0-based offset
  // of the lines around the row, each side's bytes of them and the whole
  // string the side's row lies in ("" where none).
  void AppendJson(std::uint64_t offset, std::uint64_t length, int count, JsonLineWriter& json);

  // Adds `value1` and `value2`, the header field's whole value as each
  // file's bytes read it (`2023-10-18 18:22:37 UTC (6530226Dh)`), where
  // `record` is a field with a value.
  void AppendValues(const HeaderRecord& record, JsonLineWriter& json);

  // Whether the files have a model (both PE or both ELF files).
  bool HasModel() const { return &model_ != &none_; }

  // The row's listing. `cells` needs its position and address; its hex
  // cells may hold only the start of a long run's bytes.
  std::string Listing(std::uint64_t offset, std::uint64_t length, const RowCells& cells, int count, bool color);

 private:
  void AppendData(std::uint64_t offset, std::uint64_t length, JsonLineWriter& json);

  ImageModel none_;
  const ImageModel& model_;
  ComparedSources sources_;
  ContextEngine engine_;
};

// Whether the listing is coloured: only on a terminal, never with
// --no-color nor with NO_COLOR set in the environment (`noColorVariable`
// is its value, null when unset).
bool UseColour(bool outputIsTerminal, bool noColorOption, const char* noColorVariable);

}  // namespace varomby::cli
