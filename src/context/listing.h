#pragma once
// The --listing report of one row: a header line, then the row's
// instructions in context as a two-sided diff, or, outside code, the two
// sides' bytes as hexadecimal.
#include <cstdint>
#include <string>
#include <string_view>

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

// The report, each line ended by '\n'. Shared instructions are indented two
// spaces; each changed stretch lists all of the first file's lines (`- `)
// before all of the second's (`+ `); addresses and bytes are aligned in
// columns. A row outside code lists `hex1` and `hex2` as its `- ` and `+ `
// lines (at most kMaxContextRowBytes bytes each, then `…`). With `color`,
// ANSI colours: a dim header, red `-` and green `+` lines.
std::string FormatListing(const ListingHeader& header, const InstructionContext& context, std::string_view hex1,
                          std::string_view hex2, bool color);

// At most `maxLines` lines of `listing`; a longer one ends with a line `…`.
std::string FirstLines(std::string_view listing, std::size_t maxLines);

}  // namespace varomby
