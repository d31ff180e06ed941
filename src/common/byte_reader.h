#pragma once
// The one bounds-checked reader for untrusted bytes (files, headers, images).
// Every read checks `offset <= size && n <= size - offset`, which cannot
// overflow; a read ending exactly at the end succeeds, one byte more fails.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/byte_source.h"

namespace varomby {

// True when [offset, offset + n) lies inside `size` bytes; cannot overflow.
constexpr bool FitsWithin(std::uint64_t offset, std::uint64_t n, std::uint64_t size) {
  return offset <= size && n <= size - offset;
}

template <typename T>
inline constexpr bool kIsSpan = false;
template <typename T, std::size_t N>
inline constexpr bool kIsSpan<std::span<T, N>> = true;

// A record (or an array of records) viewed as its bytes, for copying it
// from or to memory laid out as in a file.
template <typename T>
requires(std::is_trivially_copyable_v<T> &&
         !kIsSpan<std::remove_const_t<T>>) std::span<std::uint8_t, sizeof(T)> BytesOf(T& record) {
  return std::span<std::uint8_t, sizeof(T)>(reinterpret_cast<std::uint8_t*>(&record), sizeof(T));
}
template <typename T>
requires(std::is_trivially_copyable_v<T> &&
         !kIsSpan<T>) std::span<const std::uint8_t, sizeof(T)> BytesOf(const T& record) {
  return std::span<const std::uint8_t, sizeof(T)>(reinterpret_cast<const std::uint8_t*>(&record), sizeof(T));
}
template <typename T, std::size_t N>
requires std::is_trivially_copyable_v<T> std::span<std::uint8_t> BytesOf(std::span<T, N> records) {
  return {reinterpret_cast<std::uint8_t*>(records.data()), records.size_bytes()};
}
// The bytes of a text, and bytes seen as a text.
inline std::span<const std::uint8_t> TextBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view BytesText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes), size_(bytes.size()) {}
  // The first `size` bytes of `source`, read on demand (an image mapped into
  // a machine, say); a read that the source answers short fails. The source
  // must outlive the reader.
  ByteReader(const ByteSource& source, std::uint64_t size) : source_(&source), size_(size) {}

  std::uint64_t size() const { return size_; }

  // True when [offset, offset + n) lies inside the bytes.
  bool Contains(std::uint64_t offset, std::uint64_t n) const { return FitsWithin(offset, n, size_); }

  // A little-endian integer (or a trivially copyable record laid out as in
  // the file) at `offset`, or nothing when it does not fit.
  template <typename T>
  std::optional<T> Read(std::uint64_t offset) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    if (!ReadInto(offset, BytesOf(value))) return std::nullopt;
    return value;  // our hosts are little-endian, like the PE format
  }

  // Copies the `out.size()` bytes at `offset` into `out`; false, with `out`
  // unspecified, when they do not fit.
  bool ReadInto(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!Contains(offset, out.size())) return false;
    if (out.empty()) return true;
    if (source_ != nullptr) return source_->ReadAt(offset, out) == static_cast<std::int64_t>(out.size());
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
  }

  // `n` bytes at `offset`, or nothing when they do not fit. Only a reader
  // over bytes in memory has them to show; over a source it gives nothing.
  std::optional<std::span<const std::uint8_t>> Bytes(std::uint64_t offset, std::uint64_t n) const {
    if (source_ != nullptr || !Contains(offset, n)) return std::nullopt;
    return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(n));
  }

  // A NUL-terminated text at `offset` of at most `maxLength` bytes; nothing
  // when no NUL follows inside the bytes and the limit. Over bytes in
  // memory only, like Bytes.
  std::optional<std::string_view> CString(std::uint64_t offset, std::uint64_t maxLength) const {
    if (source_ != nullptr || offset >= size_) return std::nullopt;
    const std::uint64_t available = size_ - offset;
    const std::uint64_t limit = available < maxLength ? available : maxLength;
    const auto* start = reinterpret_cast<const char*>(bytes_.data() + offset);
    const void* nul = std::memchr(start, 0, static_cast<std::size_t>(limit));
    if (nul == nullptr) return std::nullopt;
    return std::string_view(start, static_cast<std::size_t>(static_cast<const char*>(nul) - start));
  }

  // The same text copied out, over bytes in memory and over a source alike
  // (which is read in small pieces, so a text near the end is still found).
  // The text is copied once its end is found: a text with no end within the
  // limit costs no memory, however often a hostile file points at it.
  std::optional<std::string> Text(std::uint64_t offset, std::uint64_t maxLength) const {
    if (source_ == nullptr) {
      const auto text = CString(offset, maxLength);
      return text ? std::optional<std::string>(*text) : std::nullopt;
    }
    const auto length = TextLength(offset, maxLength);
    if (!length) return std::nullopt;
    std::string text(static_cast<std::size_t>(*length), '\0');
    if (!ReadInto(offset, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()))) return std::nullopt;
    return text;
  }

 private:
  // Over a source: the distance from `offset` to the first NUL, when that
  // NUL lies inside the bytes and within the first `maxLength` bytes.
  std::optional<std::uint64_t> TextLength(std::uint64_t offset, std::uint64_t maxLength) const {
    constexpr std::uint64_t kPiece = 64;
    std::uint8_t piece[kPiece];
    std::uint64_t length = 0;
    while (offset < size_ && length < size_ - offset && length < maxLength) {
      const std::uint64_t left = size_ - offset - length;
      const auto bytes = std::span(piece, static_cast<std::size_t>(left < kPiece ? left : kPiece));
      if (!ReadInto(offset + length, bytes)) return std::nullopt;
      if (const auto* nul = static_cast<const std::uint8_t*>(std::memchr(piece, 0, bytes.size()))) {
        length += static_cast<std::uint64_t>(nul - piece);
        return length < maxLength ? std::optional<std::uint64_t>(length) : std::nullopt;
      }
      length += bytes.size();
    }
    return std::nullopt;  // no NUL inside the bytes or the limit
  }

  std::span<const std::uint8_t> bytes_;
  const ByteSource* source_ = nullptr;
  std::uint64_t size_ = 0;
};

// Overflow-safe sum of two unsigned 64-bit values; nothing on overflow.
inline std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b) {
  if (b > UINT64_MAX - a) return std::nullopt;
  return a + b;
}

}  // namespace varomby
