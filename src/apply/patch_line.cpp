#include "apply/patch_line.h"

#include <simdjson.h>

#include <cstring>

namespace varomby::apply {
namespace {

std::string ParseErrorText(simdjson::error_code error) {
  switch (error) {
    case simdjson::NUMBER_ERROR: return "not valid JSON (a number is malformed or does not fit 64 bits)";
    case simdjson::UTF8_ERROR: return "not valid JSON (not UTF-8)";
    default: return "not valid JSON";
  }
}

// The four fields of a parsed line.
struct FoundFields {
  std::optional<simdjson::dom::element> offset, length, hex1, hex2;
};

// Finds the four fields; an error text for a field given twice.
std::optional<std::string> FindFields(simdjson::dom::object object, FoundFields& fields) {
  for (const simdjson::dom::key_value_pair field : object) {
    std::optional<simdjson::dom::element>* slot = nullptr;
    if (field.key == "offset")
      slot = &fields.offset;
    else if (field.key == "length")
      slot = &fields.length;
    else if (field.key == "hex1")
      slot = &fields.hex1;
    else if (field.key == "hex2")
      slot = &fields.hex2;
    if (slot == nullptr) continue;
    if (slot->has_value()) return std::string(field.key) + " is given twice";
    *slot = field.value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> WholeNumber(simdjson::dom::element value) {
  std::uint64_t number = 0;
  if (value.get_uint64().get(number) != simdjson::SUCCESS) return std::nullopt;
  return number;
}

}  // namespace

struct LineParser::State {
  simdjson::dom::parser parser;
  std::string padded;  // a line copied with room for the parser to read past its end
};

const std::size_t LineParser::kPadding = simdjson::SIMDJSON_PADDING;

LineParser::LineParser() : state_(std::make_unique<State>()) {}
LineParser::~LineParser() = default;

std::variant<LineFields, std::string> LineParser::Read(std::string_view line, std::size_t readable) {
  const char* text = line.data();
  if (readable < line.size() + kPadding) {
    state_->padded.resize(line.size() + kPadding);
    if (!line.empty()) std::memcpy(state_->padded.data(), line.data(), line.size());
    text = state_->padded.data();
  }
  simdjson::dom::element document;
  if (const simdjson::error_code error = state_->parser.parse(text, line.size(), false).get(document)) {
    return ParseErrorText(error);
  }
  simdjson::dom::object object;
  if (document.get_object().get(object) != simdjson::SUCCESS) return "not a JSON object";
  FoundFields found;
  if (std::optional<std::string> error = FindFields(object, found)) return std::move(*error);

  LineFields fields;
  if (!found.offset) return "no offset";
  const std::optional<std::uint64_t> offset = WholeNumber(*found.offset);
  if (!offset) return "offset is not a whole number from 0 up";
  fields.offset = *offset;
  if (!found.hex1) return "no hex1";
  if (!found.hex2) return "no hex2";
  if (found.hex1->get_string().get(fields.hex1) != simdjson::SUCCESS) return "hex1 is not a string";
  if (found.hex2->get_string().get(fields.hex2) != simdjson::SUCCESS) return "hex2 is not a string";
  if (found.length) {
    fields.hasLength = true;
    fields.length = WholeNumber(*found.length);
  }
  return fields;
}

}  // namespace varomby::apply
