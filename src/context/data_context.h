#pragma once
// The bytes around a run outside code, as both files hold them: the
// 16-byte lines that hold the run plus one line before and after, and the
// printable string (ASCII or UTF-16LE, kMinStringCharacters or more) that
// each side's run lies inside.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/byte_source.h"
#include "common/types.h"

namespace varomby {

inline constexpr std::uint64_t kDataLineBytes = 16;
inline constexpr std::size_t kMinStringCharacters = 4;
// Strings are shown up to this many characters, then `...`.
inline constexpr std::size_t kMaxStringCharacters = 200;

// The printable string one side's run lies inside.
struct DataString {
  std::string text;        // its characters (printable ASCII, tab, CR, LF), at most kMaxStringCharacters
  bool wide = false;       // UTF-16LE
  bool cutBefore = false;  // it begins before the bytes looked at: `text` starts inside it
  bool cutAfter = false;   // it goes on after `text`
};

struct DataContext {
  std::uint64_t start = 0;  // 0-based offset of the first line, a multiple of kDataLineBytes
  ByteBuffer first;         // the lines' bytes in each file, of one length
  ByteBuffer second;
  bool cut = false;  // the run is longer than kMaxContextRowBytes: its lines end after its start
  std::optional<DataString> string1;
  std::optional<DataString> string2;
};

// The context of the run of `length` bytes at 0-based `offset` in two
// files of `fileSize` bytes each; nothing when a file cannot be read.
std::optional<DataContext> DataAround(const ByteSource& first, const ByteSource& second, std::uint64_t fileSize,
                                      std::uint64_t offset, std::uint64_t length);

// A string as C writes it: `"text"`, `L"text"` for UTF-16LE, `...` before
// and after where it is cut.
std::string QuotedString(const DataString& string);
// The string's characters alone (for JSON), with `...` where it is cut.
std::string StringCharacters(const DataString& string);

// One `hexdump -C` line of up to kDataLineBytes `bytes` at `offset`: the
// offset, the bytes in two groups of eight (a short last line padded), and
// the characters between bars, `.` for any byte that is not printable.
std::string DumpLine(std::uint64_t offset, std::span<const std::uint8_t> bytes);

}  // namespace varomby
