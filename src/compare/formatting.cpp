#include "compare/formatting.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace varomby {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Both digits of every byte value, so that a byte costs one 2-byte copy.
constexpr std::array<char, 512> MakeByteDigits() {
  std::array<char, 512> table{};
  for (int value = 0; value < 256; ++value) {
    table[static_cast<std::size_t>(2 * value)] = kHexDigits[value >> 4];
    table[static_cast<std::size_t>(2 * value + 1)] = kHexDigits[value & 15];
  }
  return table;
}
constexpr std::array<char, 512> kByteDigits = MakeByteDigits();

void AppendHexPairs(std::span<const std::uint8_t> bytes, char* out) {
  for (const std::uint8_t byte : bytes) {
    std::memcpy(out, &kByteDigits[2u * byte], 2);
    out += 2;
  }
}

}  // namespace

AnsiText HexText(std::int64_t value) {
  if (value < 0) return {};
  char digits[16];
  std::size_t count = 0;
  auto rest = static_cast<std::uint64_t>(value);
  do {
    digits[count++] = kHexDigits[rest & 15];
    rest >>= 4;
  } while (rest != 0);
  std::reverse(digits, digits + count);
  return AnsiText(digits, count);
}

AnsiText PadWithZeros(AnsiText text, int width) {
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  }
  return text;
}

AnsiText ByteToHexText(std::uint8_t value) { return AnsiText(&kByteDigits[2u * value], 2); }

AnsiText BytesToHexText(std::span<const std::uint8_t> bytes, const WorkCheckpoint& checkpoint) {
  AnsiText text(bytes.size() * 2, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t slice = std::min(kCheckpointSliceBytes, bytes.size() - done);
    AppendHexPairs(bytes.subspan(done, slice), text.data() + 2 * done);
    done += slice;
    if (checkpoint && !checkpoint()) {
      text.resize(2 * done);
      break;
    }
  }
  return text;
}

AnsiText BytesToCharText(std::span<const std::uint8_t> bytes) {
  AnsiText text;
  text.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) {
    if (byte != 0) text.push_back(static_cast<char>(byte));
  }
  return text;
}

void AppendHexText(std::span<const std::uint8_t> bytes, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + 2 * bytes.size());
  AppendHexPairs(bytes, out.data() + start);
}

void AppendCharText(std::span<const std::uint8_t> bytes, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + bytes.size());
  char* next = out.data() + start;
  for (const std::uint8_t byte : bytes) {
    *next = static_cast<char>(byte);
    next += byte != 0 ? 1 : 0;
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
}

void AppendPaddedHex(std::uint64_t value, std::size_t width, std::string& out) {
  char digits[16];
  std::size_t count = 0;
  do {
    digits[sizeof digits - 1 - count++] = kHexDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  if (count < width) out.append(width - count, '0');
  out.append(digits + sizeof digits - count, count);
}

}  // namespace varomby
