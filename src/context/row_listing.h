#pragma once
// One row's meaning as the command line and the window's tooltips show it:
// the header texts from the first file's model and the instructions around
// the row in both files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/byte_source.h"
#include "context/instruction_context.h"
#include "context/listing.h"
#include "image/image_model.h"

namespace varomby {

// The default number of instructions listed before and after a row.
inline constexpr int kDefaultListingCount = 3;

// The section, symbol and field of the byte at 0-based `offset` ("" each
// where the model has none).
struct RowMeaning {
  std::string section;
  std::string symbol;
  std::string field;
};
RowMeaning MeaningAt(const ImageModel& model, std::uint64_t offset);

// What a listing shows of a row besides its context.
struct ListedRow {
  std::uint64_t offset = 0;  // 0-based
  std::uint64_t length = 0;
  std::string_view position;  // the row's position and address cells
  std::string_view address;
  std::string_view hex1;  // the sides' hex texts (their start at least), for rows outside code
  std::string_view hex2;
};

// The --listing report of `row`, decoded through `engine` over `model`.
std::string RowListing(ContextEngine& engine, const ImageModel& model, const ListedRow& row, int count, bool color);

// The compared files, `fileSize` bytes each.
struct ComparedSources {
  const ByteSource& first;
  const ByteSource& second;
  std::uint64_t fileSize = 0;
};

// The header field `record` (null: none) as each file's bytes read it;
// nothing when it is no field with a value or a file cannot be read.
std::optional<FieldValues> FieldValuesOf(const ImageModel& model, const HeaderRecord* record,
                                         const ComparedSources& sources);

// The same report where, outside code, both files' bytes are read: the
// header field's value on each side and the data around the row.
std::string RowListing(ContextEngine& engine, const ImageModel& model, const ComparedSources& sources,
                       const ListedRow& row, int count, bool color);

}  // namespace varomby
