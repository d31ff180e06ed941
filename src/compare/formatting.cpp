/*
 * Builds the cell texts of result rows: hexadecimal numbers, zero padding, bytes as hex pairs and
 * bytes as characters. A constexpr table holding both digits of every byte value serves
 * byte-to-hex conversion and the two-digit steps of WritePaddedHex. The functions returning
 * AnsiText allocate a new text each call. The Write* functions write into a caller's buffer and
 * return the end, so many texts can share one buffer.
 */
#include "compare/formatting.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/hex_digits.h"

namespace varomby {
namespace {

// Both digits of every byte value, so that a byte costs one 2-byte copy.
constexpr std::array<char, 512> MakeByteDigits() {
  // Entry 2*v is the high digit of v and 2*v+1 the low one; for 0xA7 that is table[334]='A' and
  // table[335]='7'.
  std::array<char, 512> table{};
  for (std::size_t value = 0; value < 256; ++value) {
    table[2 * value] = kUpperHexDigits[value >> 4];
    table[2 * value + 1] = kUpperHexDigits[value & 15];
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
  // Sixteen digits hold any non-negative 64-bit value. Digits come out lowest first and are
  // reversed: 0x1F0 gives "0F1", then "1F0". The do-while makes 0 yield "0".
  char digits[16];
  std::size_t count = 0;
  auto rest = static_cast<std::uint64_t>(value);
  do {
    digits[count++] = kUpperHexDigits[rest & 15];
    rest >>= 4;
  } while (rest != 0);
  std::reverse(digits, digits + count);
  return AnsiText(digits, count);
}

AnsiText PadWithZeros(AnsiText text, int width) {
  // A width of zero or less, or a text already as long, returns the text unchanged.
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  }
  return text;
}

AnsiText ByteToHexText(std::uint8_t value) { return AnsiText(&kByteDigits[2u * value], 2); }

AnsiText BytesToHexText(std::span<const std::uint8_t> bytes, const WorkCheckpoint& checkpoint) {
  // Reserved, then filled a slice at a time: a long text's memory is first
  // touched between checkpoints, not all before the first.
  AnsiText text;
  text.reserve(bytes.size() * 2);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t slice = std::min(kCheckpointSliceBytes, bytes.size() - done);
    // Growing by 2*slice before each write gives data() room for exactly the bytes converted so
    // far.
    text.resize(2 * (done + slice));
    AppendHexPairs(bytes.subspan(done, slice), text.data() + 2 * done);
    done += slice;
    // Stopping here leaves a text whose length matches the bytes converted so far, with no
    // unwritten tail.
    if (checkpoint && !checkpoint()) break;
  }
  return text;
}

AnsiText BytesToCharText(std::span<const std::uint8_t> bytes) {
  AnsiText text;
  text.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) {
    // Zero bytes are dropped, so the text can be shorter than the bytes.
    if (byte != 0) text.push_back(static_cast<char>(byte));
  }
  return text;
}

char* WriteHexText(std::span<const std::uint8_t> bytes, char* out) {
  AppendHexPairs(bytes, out);
  return out + 2 * bytes.size();
}

char* WriteCharText(std::span<const std::uint8_t> bytes, char* out) {
  for (const std::uint8_t byte : bytes) {
    *out = static_cast<char>(byte);
    // Every byte is stored but the pointer only advances past non-zero ones, so a zero is
    // overwritten by the next byte. The buffer still needs one place per byte.
    out += byte != 0 ? 1 : 0;
  }
  return out;
}

char* WritePaddedHex(std::uint64_t value, std::size_t width, char* out) {
  // Digits needed: 0x1234 has bit_width 13, so (13+3)/4 = 4. For 0, bit_width is 0 and the max
  // makes it 1. With width 8 the count is 8, written as four pairs "00", "00", "12", "34".
  const std::size_t digits = std::max<std::size_t>((static_cast<std::size_t>(std::bit_width(value)) + 3) / 4, 1);
  const std::size_t count = std::max(digits, std::min<std::size_t>(width, 16));
  // Two digits at a time from the end, through the table of byte digits.
  char* next = out + count;
  while (next - out >= 2) {
    next -= 2;
    std::memcpy(next, &kByteDigits[2 * (value & 0xFF)], 2);
    value >>= 8;
  }
  // An odd count leaves one place at the front for the remaining low nibble. For 0x123 with width
  // 0, "23" is written, then '1'.
  if (next != out) *out = kUpperHexDigits[value & 15];
  return out + count;
}

}  // namespace varomby
