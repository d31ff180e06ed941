/*
 * Turns one patch line into a run's fields, a files line, or an error text, using simdjson's DOM
 * parser. Read pads the line if needed, parses it and requires an object, and FindFields keeps the
 * first value of each known key. A kind of "files" sends the line to ReadFilesLine, which checks
 * both sizes and digests; any other line needs offset, hex1 and hex2. The parser and the padded
 * copy live in State and are reused by each Read, so the hex texts in LineFields point into the
 * parser and last only until the next Read.
 */
#include "apply/patch_line.h"

#include <simdjson.h>

#include <cstring>
#include <tuple>

#include "common/hex_digits.h"

namespace varomby::apply {
namespace {

// Only number and UTF-8 failures get their own text; every other simdjson error code reads as
// plain invalid JSON.
std::string ParseErrorText(simdjson::error_code error) {
  switch (error) {
    case simdjson::NUMBER_ERROR: return "not valid JSON (a number is malformed or does not fit 64 bits)";
    case simdjson::UTF8_ERROR: return "not valid JSON (not UTF-8)";
    default: return "not valid JSON";
  }
}

// The fields of a parsed line: a run's four and a files line's.
struct FoundFields {
  std::optional<simdjson::dom::element> offset, length, hex1, hex2;
  std::optional<simdjson::dom::element> kind, size1, size2, sha256_1, sha256_2;
  // A files line's field given twice: an error only where the line is a
  // files line, since a run's line may carry any other keys.
  std::optional<std::string> filesFieldTwice;
};

// Finds the fields; an error text for a field given twice.
std::optional<std::string> FindFields(simdjson::dom::object object, FoundFields& fields) {
  // Unknown keys leave slot null and are skipped. A repeated run field fails at once, but a
  // repeated files field is only noted (the first one wins), since the line's kind is not settled
  // until every key is seen.
  for (const simdjson::dom::key_value_pair field : object) {
    std::optional<simdjson::dom::element>* slot = nullptr;
    if (field.key == "kind")
      slot = &fields.kind;
    else if (field.key == "size1")
      slot = &fields.size1;
    else if (field.key == "size2")
      slot = &fields.size2;
    else if (field.key == "sha256_1")
      slot = &fields.sha256_1;
    else if (field.key == "sha256_2")
      slot = &fields.sha256_2;
    else if (field.key == "offset")
      slot = &fields.offset;
    else if (field.key == "length")
      slot = &fields.length;
    else if (field.key == "hex1")
      slot = &fields.hex1;
    else if (field.key == "hex2")
      slot = &fields.hex2;
    if (slot == nullptr) continue;
    if (slot->has_value()) {
      // kind is grouped with the run fields, so a repeated kind fails any line, run or files.
      const bool runField = slot == &fields.offset || slot == &fields.length || slot == &fields.hex1 ||
                            slot == &fields.hex2 || slot == &fields.kind;
      if (runField) return std::string(field.key) + " is given twice";
      if (!fields.filesFieldTwice) fields.filesFieldTwice = std::string(field.key) + " is given twice";
      continue;
    }
    *slot = field.value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> WholeNumber(simdjson::dom::element value) {
  std::uint64_t number = 0;
  // get_uint64 fails for negatives, fractions, strings and other non-integers, so -1, 1.5 and "3"
  // all give nothing.
  if (value.get_uint64().get(number) != simdjson::SUCCESS) return std::nullopt;
  return number;
}

// A files line's SHA-256: 64 hexadecimal digits.
std::optional<Sha256Digest> DigestOf(simdjson::dom::element value) {
  std::string_view text;
  // A digest of 32 bytes takes exactly 64 characters, two per byte with the high half first: a
  // high value of 1 and a low value of 15 give 0x1f. Any character mapped to kNotHexDigit rejects
  // the whole digest.
  if (value.get_string().get(text) != simdjson::SUCCESS || text.size() != 64) return std::nullopt;
  Sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const std::uint8_t high = kHexDigitValues[static_cast<unsigned char>(text[2 * i])];
    const std::uint8_t low = kHexDigitValues[static_cast<unsigned char>(text[2 * i + 1])];
    if (high == kNotHexDigit || low == kNotHexDigit) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

std::variant<LineFields, std::string, FilesLine> ReadFilesLine(const FoundFields& found) {
  FilesLine files;
  // The fields are checked in the order size1, size2, sha256_1, sha256_2, and the first one
  // missing or malformed decides the error text.
  for (const auto& [name, value, size] :
       {std::tuple{"size1", &found.size1, &files.size1}, std::tuple{"size2", &found.size2, &files.size2}}) {
    if (!*value) return std::string("files line without ") + name;
    const std::optional<std::uint64_t> number = WholeNumber(**value);
    if (!number) return std::string("files line: ") + name + " is not a whole number from 0 up";
    *size = *number;
  }
  for (const auto& [name, value, digest] : {std::tuple{"sha256_1", &found.sha256_1, &files.sha256_1},
                                            std::tuple{"sha256_2", &found.sha256_2, &files.sha256_2}}) {
    if (!*value) return std::string("files line without ") + name;
    const std::optional<Sha256Digest> read = DigestOf(**value);
    if (!read) return std::string("files line: ") + name + " is not 64 hexadecimal digits";
    *digest = *read;
  }
  return files;
}

}  // namespace

struct LineParser::State {
  simdjson::dom::parser parser;
  std::string padded;  // a line copied with room for the parser to read past its end
};

const std::size_t LineParser::kPadding = simdjson::SIMDJSON_PADDING;

LineParser::LineParser() : state_(std::make_unique<State>()) {}
LineParser::~LineParser() = default;

std::variant<LineFields, std::string, FilesLine> LineParser::Read(std::string_view line, std::size_t readable) {
  const char* text = line.data();
  // With the default readable of 0, every line is copied. resize keeps the string's earlier
  // capacity, so later lines reuse the same buffer.
  if (readable < line.size() + kPadding) {
    state_->padded.resize(line.size() + kPadding);
    if (!line.empty()) std::memcpy(state_->padded.data(), line.data(), line.size());
    text = state_->padded.data();
  }
  simdjson::dom::element document;
  // false tells simdjson not to make its own padded copy, which relies on the padding ensured
  // above.
  if (const simdjson::error_code error = state_->parser.parse(text, line.size(), false).get(document)) {
    return ParseErrorText(error);
  }
  simdjson::dom::object object;
  if (document.get_object().get(object) != simdjson::SUCCESS) return "not a JSON object";
  FoundFields found;
  if (std::optional<std::string> error = FindFields(object, found)) return std::move(*error);
  std::string_view kind;
  // Only the string "files" makes a files line. Any other kind, including a non-string one, is
  // read as a run, and kind is then ignored.
  if (found.kind && found.kind->get_string().get(kind) == simdjson::SUCCESS && kind == "files") {
    if (found.filesFieldTwice) return std::move(*found.filesFieldTwice);
    return ReadFilesLine(found);
  }

  LineFields fields;
  if (!found.offset) return "no offset";
  const std::optional<std::uint64_t> offset = WholeNumber(*found.offset);
  if (!offset) return "offset is not a whole number from 0 up";
  fields.offset = *offset;
  if (!found.hex1) return "no hex1";
  if (!found.hex2) return "no hex2";
  if (found.hex1->get_string().get(fields.hex1) != simdjson::SUCCESS) return "hex1 is not a string";
  if (found.hex2->get_string().get(fields.hex2) != simdjson::SUCCESS) return "hex2 is not a string";
  // A length that is present but not a whole number sets hasLength with an empty length, so the
  // caller can reject it.
  if (found.length) {
    fields.hasLength = true;
    fields.length = WholeNumber(*found.length);
  }
  return fields;
}

}  // namespace varomby::apply
