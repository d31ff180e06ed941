#include "context/data_context.h"

#include <algorithm>
#include <vector>

#include "common/hex_digits.h"
#include "context/field_value.h"
#include "context/instruction_context.h"

namespace varomby {
namespace {

// How far before and after a run its string is looked for.
constexpr std::uint64_t kStringReach = 512;

bool Printable(std::uint8_t byte) {
  return (byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\n' || byte == '\r';
}

// The bytes of one side from `start` on, as many as the window holds.
struct Window {
  std::uint64_t start = 0;
  ByteBuffer bytes;
  std::uint64_t End() const { return start + bytes.size(); }
  std::uint8_t At(std::uint64_t offset) const { return bytes[static_cast<std::size_t>(offset - start)]; }
};

bool ReadWindow(const ByteSource& source, std::uint64_t start, std::uint64_t end, Window& window) {
  window.start = start;
  window.bytes.resize(static_cast<std::size_t>(end - start));
  const std::int64_t read = source.ReadAt(start, window.bytes);
  if (read < 0) return false;
  window.bytes.resize(static_cast<std::size_t>(read));
  return true;
}

// The string of characters `step` bytes apart (1: ASCII, 2: UTF-16LE code
// units below 80h) that holds [from, to) and whose characters start at
// `from`'s parity; nothing when a byte of the run is no such character or
// the string is shorter than kMinStringCharacters.
std::optional<DataString> StringHolding(const Window& w, std::uint64_t from, std::uint64_t to, std::uint64_t step,
                                        std::uint64_t fileSize) {
  const auto isCharacter = [&](std::uint64_t at) {
    if (at < w.start || at + step > w.End()) return false;
    return Printable(w.At(at)) && (step == 1 || w.At(at + 1) == 0);
  };
  for (std::uint64_t at = from; at < to; at += step) {
    if (!isCharacter(at)) return std::nullopt;
  }
  std::uint64_t begin = from;
  while (begin >= w.start + step && isCharacter(begin - step)) begin -= step;
  std::uint64_t end = from + (to - from + step - 1) / step * step;
  while (isCharacter(end)) end += step;
  const std::uint64_t characters = (end - begin) / step;
  if (characters < kMinStringCharacters) return std::nullopt;
  DataString string;
  string.wide = step == 2;
  string.cutBefore = begin < w.start + step && w.start > 0;
  string.cutAfter = characters > kMaxStringCharacters || (end + step > w.End() && w.End() < fileSize);
  for (std::uint64_t at = begin; at < end && string.text.size() < kMaxStringCharacters; at += step) {
    string.text += static_cast<char>(w.At(at));
  }
  return string;
}

// The string a side's run lies inside: ASCII first, then UTF-16LE with its
// characters at either parity.
std::optional<DataString> StringAround(const Window& w, std::uint64_t from, std::uint64_t to, std::uint64_t fileSize) {
  if (auto ascii = StringHolding(w, from, to, 1, fileSize)) return ascii;
  if (auto wide = StringHolding(w, from, to, 2, fileSize)) return wide;
  if (from > 0) return StringHolding(w, from - 1, to, 2, fileSize);
  return std::nullopt;
}

}  // namespace

std::optional<DataContext> DataAround(const ByteSource& first, const ByteSource& second, std::uint64_t fileSize,
                                      std::uint64_t offset, std::uint64_t length) {
  if (offset >= fileSize || length == 0) return std::nullopt;
  const std::uint64_t shown = std::min({length, kMaxContextRowBytes, fileSize - offset});
  const std::uint64_t runEnd = offset + shown;
  DataContext context;
  context.cut = length > kMaxContextRowBytes;
  const std::uint64_t lineStart = offset / kDataLineBytes * kDataLineBytes;
  context.start = lineStart >= kDataLineBytes ? lineStart - kDataLineBytes : 0;
  const std::uint64_t lineEnd =
      std::min(fileSize, (runEnd + kDataLineBytes - 1) / kDataLineBytes * kDataLineBytes + kDataLineBytes);
  // One read per side serves the lines and the search for a string.
  const std::uint64_t windowStart = std::min(context.start, offset > kStringReach ? offset - kStringReach : 0);
  const std::uint64_t windowEnd = std::max(lineEnd, std::min(fileSize, runEnd + kStringReach));
  Window windows[2];
  const ByteSource* sources[] = {&first, &second};
  for (int side = 0; side < 2; ++side) {
    if (!ReadWindow(*sources[side], windowStart, windowEnd, windows[side])) return std::nullopt;
  }
  // Both files hold the same bytes; a side that answers short ends both.
  const std::uint64_t end = std::min({lineEnd, windows[0].End(), windows[1].End()});
  if (end <= context.start) return std::nullopt;
  const auto lines = [&](const Window& w) {
    const auto from = w.bytes.begin() + static_cast<std::ptrdiff_t>(context.start - w.start);
    return ByteBuffer(from, from + static_cast<std::ptrdiff_t>(end - context.start));
  };
  context.first = lines(windows[0]);
  context.second = lines(windows[1]);
  if (!context.cut) {
    context.string1 = StringAround(windows[0], offset, runEnd, fileSize);
    context.string2 = StringAround(windows[1], offset, runEnd, fileSize);
  }
  return context;
}

std::string QuotedString(const DataString& string) {
  std::string text = string.cutBefore ? "..." : "";
  if (string.wide) text += 'L';
  text += '"';
  AppendCEscaped(std::span(reinterpret_cast<const std::uint8_t*>(string.text.data()), string.text.size()), text);
  text += '"';
  if (string.cutAfter) text += "...";
  return text;
}

std::string StringCharacters(const DataString& string) {
  std::string text = string.cutBefore ? "..." : "";
  text += string.text;
  if (string.cutAfter) text += "...";
  return text;
}

std::string DumpLine(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::string line = HexNumber(offset);
  if (line.size() < 8) line.insert(0, 8 - line.size(), '0');
  line += ' ';
  for (std::size_t i = 0; i < kDataLineBytes; ++i) {
    line += i == 8 ? "  " : " ";
    if (i < bytes.size()) {
      AppendHexByte(bytes[i], line);
    } else {
      line += "  ";
    }
  }
  line += "  |";
  for (const std::uint8_t byte : bytes) line += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
  line += '|';
  return line;
}

}  // namespace varomby
