#pragma once
// Texts of the result list's cells: numbers as upper-case hexadecimal,
// zero padding, bytes as hexadecimal pairs and bytes as characters.
#include <cstdint>
#include <span>

#include "common/types.h"
#include "common/work_checkpoint.h"

namespace varomby {

// `value` in upper-case hexadecimal without leading zeros ("0" for 0); the
// empty text for a negative value.
AnsiText HexText(std::int64_t value);

// `text` with "0" put in front until it is at least `width` bytes long;
// never shortened.
AnsiText PadWithZeros(AnsiText text, int width);

// Exactly two upper-case hexadecimal digits.
AnsiText ByteToHexText(std::uint8_t value);

// Two upper-case hexadecimal digits per byte, no separator. `checkpoint`,
// when given, is called between slices of the work; when it returns false
// the text built so far is returned.
AnsiText BytesToHexText(std::span<const std::uint8_t> bytes, const WorkCheckpoint& checkpoint = {});

// Every byte other than 0, unchanged and in order.
AnsiText BytesToCharText(std::span<const std::uint8_t> bytes);

// The same texts written at `out`, which has room for them (2 bytes a byte
// for hex, 1 for characters, 16 for a number); each returns the end of what
// it wrote. For callers that build many texts into one reused buffer.
char* WriteHexText(std::span<const std::uint8_t> bytes, char* out);
char* WriteCharText(std::span<const std::uint8_t> bytes, char* out);
// `value` in upper-case hexadecimal, zero-padded to at least `width` (at
// most 16) digits.
char* WritePaddedHex(std::uint64_t value, std::size_t width, char* out);

}  // namespace varomby
