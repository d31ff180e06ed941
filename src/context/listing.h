#pragma once
// The --listing report of one row: a header line, then the row's
// instructions in context as a two-sided diff, or, outside code, the two
// sides' bytes as hexadecimal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "context/data_context.h"
#include "context/instruction_context.h"

namespace varomby {

// The header's parts, empty ones left out: `@@ POSITION ADDRESS SECTION
// SYMBOL FIELD`. Names come from the file: control bytes in them are shown
// escaped (\xNN), never sent to a terminal.
struct ListingHeader {
  std::string position;
  std::string address;
  std::string section;
  std::string symbol;
  std::string field;
};

// A runtime address as the address column shows it: upper-case
// hexadecimal, at least 8 digits.
std::string AddressText(std::uint64_t address);

// What the listing shows of a row outside code in place of the two hex
// texts: the header field's value on each side (where the row lies in a
// field), the strings the row lies in and the lines around it.
struct FieldValues {
  std::string field;
  std::string first;
  std::string second;
};
struct OutsideCode {
  std::optional<FieldValues> values;
  std::optional<DataContext> data;
};

// The report, each line ended by '\n'. Shared instructions are indented two
// spaces; each changed stretch lists all of the first file's lines (`- `)
// before all of the second's (`+ `); addresses and bytes are aligned in
// columns. A row outside code lists `hex1` and `hex2` as its `- ` and `+ `
// lines (at most kMaxContextRowBytes bytes each, then `…`), unless
// `outside` is given: then `- FIELD VALUE1` / `+ FIELD VALUE2`, the
// strings (`- "text"` / `+ "teXt"`, `(no string)` for a side without one)
// and the `hexdump -C` lines around the row, shared ones indented, each
// changed stretch as the first file's lines then the second's. With
// `color`, ANSI colours: a dim header, red `-` and green `+` lines.
std::string FormatListing(const ListingHeader& header, const InstructionContext& context, std::string_view hex1,
                          std::string_view hex2, bool color, const OutsideCode* outside = nullptr);

// At most `maxLines` lines of `listing`; a longer one ends with a line `…`.
std::string FirstLines(std::string_view listing, std::size_t maxLines);

}  // namespace varomby
