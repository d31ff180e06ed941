#include "apply/patch_1337.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/hex_digits.h"

namespace varomby::apply {
namespace {

// One byte of the patch at its file offset.
struct PatchedByte {
  std::uint64_t offset = 0;
  std::uint8_t old = 0;
  std::uint8_t now = 0;
  std::uint64_t line = 0;
};

std::string_view Trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

std::optional<std::uint8_t> ByteOf(std::string_view digits) {
  if (digits.size() != 2) return std::nullopt;
  const std::optional<std::uint64_t> value = ParseHexNumber(digits);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// A line that is not at its line end yet: read on until it is, keeping at
// most `most` bytes; false at the end of the text with nothing read.
bool ReadLine(std::FILE* in, std::string& line, std::size_t most, bool& tooLong) {
  line.clear();
  tooLong = false;
  int c = 0;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line.size() < most) {
      line += static_cast<char>(c);
    } else {
      tooLong = true;
    }
  }
  return any;
}

// Bytes at consecutive offsets joined into runs: each run's old bytes then
// its new ones in the store, as a JSON patch holds them.
Patch JoinedRuns(const std::vector<PatchedByte>& bytes, bool revert) {
  std::vector<PatchRun> runs;
  std::vector<std::uint8_t> store;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t end = i + 1;
    while (end < bytes.size() && bytes[end].offset == bytes[end - 1].offset + 1) ++end;
    const std::uint64_t at = store.size();
    for (std::size_t k = i; k < end; ++k) store.push_back(revert ? bytes[k].now : bytes[k].old);
    for (std::size_t k = i; k < end; ++k) store.push_back(revert ? bytes[k].old : bytes[k].now);
    runs.push_back({bytes[i].offset, end - i, at, bytes[i].line});
    i = end;
  }
  return Patch(std::move(runs), std::move(store));
}

}  // namespace

bool Starts1337(std::FILE* in) {
  const int c = std::fgetc(in);
  if (c == EOF) return false;
  std::ungetc(c, in);
  return c == '>';
}

std::variant<Patch, PatchError> Read1337Patch(std::FILE* in, bool revert, const ImageModel& rvas,
                                              std::uint64_t targetSize) {
  // No line of the format comes near this: an RVA, two bytes and spaces.
  constexpr std::size_t kMostLineBytes = 4096;
  std::vector<PatchedByte> bytes;
  std::string line;
  bool tooLong = false;
  for (std::uint64_t number = 1; ReadLine(in, line, kMostLineBytes, tooLong); ++number) {
    if (tooLong) return PatchError{number, "line too long for a .1337 patch"};
    const std::string_view text = Trimmed(line);
    if (number == 1 || text.empty()) continue;  // the module's name; blank lines
    const std::size_t colon = text.find(':');
    const std::size_t arrow = text.find("->");
    const std::optional<std::uint64_t> rva =
        colon == std::string_view::npos ? std::nullopt : ParseHexNumber(Trimmed(text.substr(0, colon)));
    const std::optional<std::uint8_t> old = arrow == std::string_view::npos || arrow < colon
                                                ? std::nullopt
                                                : ByteOf(Trimmed(text.substr(colon + 1, arrow - colon - 1)));
    const std::optional<std::uint8_t> now = old ? ByteOf(Trimmed(text.substr(arrow + 2))) : std::nullopt;
    if (!rva || !old || !now) return PatchError{number, "not a line RVA:OLD->NEW of hexadecimal digits"};
    const std::optional<std::uint64_t> offset = rvas.FileOffsetOf(*rva);
    if (!offset) {
      return PatchError{number, "RVA " + HexNumber(*rva) + " lies outside every section and the headers of", true};
    }
    if (*offset >= targetSize) return PatchError{number, "RVA " + HexNumber(*rva) + " lies past the end of", true};
    // More bytes than the target holds give one twice: refused before an
    // endless patch fills the memory.
    if (bytes.size() >= targetSize) return PatchError{number, "more bytes than the target holds"};
    bytes.push_back({*offset, *old, *now, number});
  }
  if (std::ferror(in)) return PatchError{0, "cannot be read"};
  std::stable_sort(bytes.begin(), bytes.end(),
                   [](const PatchedByte& a, const PatchedByte& b) { return a.offset < b.offset; });
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    if (bytes[i].offset == bytes[i - 1].offset) {
      const std::uint64_t later = std::max(bytes[i].line, bytes[i - 1].line);
      return OverlapError(later, std::min(bytes[i].line, bytes[i - 1].line));
    }
  }
  return JoinedRuns(bytes, revert);
}

}  // namespace varomby::apply
