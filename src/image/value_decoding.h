#pragma once
// How the bytes of a header field read as a value: each format's reader
// gives its fields one of these, with the names its format's headers
// (winnt.h, elf.h) give the values and bits.
#include <cstdint>
#include <span>
#include <string_view>

namespace varomby {

enum class FieldKind : std::uint8_t {
  kNumber,      // an address, size, count or version: the number alone
  kTime,        // seconds since 1970-01-01 00:00:00 UTC
  kFlags,       // named bits and bit fields joined by '|', unknown bits as a number
  kEnum,        // one named value
  kText,        // NUL-padded or NUL-terminated text: a section's or a DLL's name
  kBytes,       // bytes that are no number (e_ident)
  kImportSlot,  // an import lookup or address table entry: the import it names
  kExportSlot,  // an export address table entry: the name at the address it holds
  kHintName,    // an import's hint and name
};

// A name of the value's bits `mask`: it holds when `(value & mask) ==
// match`. A single flag has match == mask; a bit field (IMAGE_SCN_ALIGN_*,
// st_info's binding and type) one entry per named value. An enumeration's
// entries have mask ~0.
struct ValueName {
  std::uint64_t mask;
  std::uint64_t match;
  std::string_view name;
};

struct ValueDecoding {
  FieldKind kind = FieldKind::kNumber;
  std::span<const ValueName> names;  // kFlags and kEnum
};

// A flag bit by its name; an enumerator by its name.
constexpr ValueName Flag(std::uint64_t bit, std::string_view name) { return {bit, bit, name}; }
constexpr ValueName Enumerator(std::uint64_t value, std::string_view name) { return {~std::uint64_t{0}, value, name}; }

inline constexpr ValueDecoding kNumberValue{FieldKind::kNumber, {}};
inline constexpr ValueDecoding kTimeValue{FieldKind::kTime, {}};
inline constexpr ValueDecoding kTextValue{FieldKind::kText, {}};
inline constexpr ValueDecoding kBytesValue{FieldKind::kBytes, {}};
inline constexpr ValueDecoding kImportSlotValue{FieldKind::kImportSlot, {}};
inline constexpr ValueDecoding kExportSlotValue{FieldKind::kExportSlot, {}};
inline constexpr ValueDecoding kHintNameValue{FieldKind::kHintName, {}};

}  // namespace varomby
