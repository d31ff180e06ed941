// The quick line reader against the JSON parser: a line the quick reader
// takes must be one the parser reads, with the same fields.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "apply/patch_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varomby::apply;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<LineFields> plain = ReadPlainLine(line);
  if (!plain) return 0;
  LineParser parser;
  const auto parsed = parser.Read(line);
  const LineFields* fields = std::get_if<LineFields>(&parsed);
  if (fields == nullptr || !(*fields == *plain)) std::abort();
  return 0;
}
