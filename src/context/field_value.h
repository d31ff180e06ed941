#pragma once
// A header field's whole value as text, read from one compared file's
// bytes: `2023-10-18 18:22:37 UTC (6530226Dh)`,
// `IMAGE_FILE_EXECUTABLE_IMAGE|IMAGE_FILE_DLL (2002h)`, `ET_DYN (3h)`,
// `401000h`. The field's place and its meaning come from the first file's
// model; each side's value from that side's bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/byte_source.h"
#include "image/image_model.h"

namespace varomby {

// The value of a field of `size` bytes whose bytes (as far as the file
// holds them: fewer than `size` where the file ends inside the field) are
// `bytes`, for every kind that needs nothing but the bytes (not the import
// and export slots, which read as numbers here):
//  - numbers alone in the listings' hex style (`1000h`);
//  - times as `YYYY-MM-DD HH:MM:SS UTC (N)`;
//  - enumerations as `NAME (N)`, an unknown value as N alone;
//  - flags as their names joined by `|`, unknown bits as one number after
//    them, then `(N)`; no named bit: N alone;
//  - texts quoted up to their first NUL, as C writes them (`".text"`);
//  - bytes as spaced hex digits; a hint/name as `"Name" (hint N)`.
// A field cut short by the end of the file gives its bytes as spaced hex
// digits, then `(cut short by the end of the file)`.
std::string FieldValueText(const ValueDecoding& decoding, std::span<const std::uint8_t> bytes, std::uint64_t size,
                           bool bigEndian);

// The value of `record` (a field of `model`) as `side`'s bytes read it, an
// import or export slot by the name it points to (`KERNEL32.dll!Sleep
// (5A2Eh)`); nothing when the record is no field with a value or a read
// fails.
std::optional<std::string> RecordValueText(const ImageModel& model, const HeaderRecord& record, const ByteSource& side);

// Appends `bytes` as the inside of a C string literal: printable ASCII as
// it is, `"` and `\` escaped, control and other bytes as \n, \t, \r or \xNN.
void AppendCEscaped(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace varomby
