#pragma once
// The texts that leave the program for a row: its log line and its
// clipboard copy. Cell texts are taken unchanged, nothing is escaped.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "common/types.h"

namespace varomby {

// The log line's frame: what goes before each of a row's six cells (TABs
// between fields, cells 2..5 in double quotes) and what ends the line (an
// empty quoted seventh field, then CR LF).
inline constexpr std::size_t kLogLineCells = 6;
inline constexpr std::array<std::string_view, kLogLineCells> kLogLineBeforeCell = {"",       "\t",     "\t\"",
                                                                                   "\"\t\"", "\"\t\"", "\"\t\""};
inline constexpr std::string_view kLogLineEnd = "\"\t\"\"\r\n";

// Writes one log line, the one place that puts the frame around the
// cells: `put(text)` receives the frame's texts in order, and
// `putCell(column)` writes cell `column` (0..5) in its turn, in as many
// pieces as it likes. Every form of the log line (from cell texts, from a
// run's bytes, piece by piece for a long run) is written through it.
// False, with the line unfinished, as soon as `putCell` returns false.
template <typename Put, typename PutCell>
bool WriteLogLineFrame(Put&& put, PutCell&& putCell) {
  for (std::size_t column = 0; column < kLogLineCells; ++column) {
    put(kLogLineBeforeCell[column]);
    if (!putCell(column)) return false;
  }
  put(kLogLineEnd);
  return true;
}

// The bytes of the frame alone.
constexpr std::size_t LogLineFrameSize() {
  std::size_t size = kLogLineEnd.size();
  for (const std::string_view text : kLogLineBeforeCell) size += text.size();
  return size;
}

// Appends the log line of a row's cells (columns 0..5) to `out`: seven
// TAB-separated fields, fields 3-7 in double quotes, the seventh the empty
// text, then CR LF. Missing cells count as empty.
void AppendLogLine(std::span<const AnsiText> cells, AnsiText& out);
void AppendLogLine(std::span<const std::string_view> cells, AnsiText& out);
// The same line written at `out`, which has room for LogLineSize(cells)
// bytes; returns its end.
std::size_t LogLineSize(std::span<const std::string_view> cells);
char* WriteLogLine(std::span<const std::string_view> cells, char* out);

// The log line of a run's row written from the run's bytes: the line that
// WriteLogLine makes of the row's cells (the given position and address,
// then the hex and character texts of both sides). `out` has room for
// RunLogLineMostSize bytes; returns the line's end.
std::size_t RunLogLineMostSize(std::string_view position, std::string_view address, std::size_t runLength);
char* WriteRunLogLine(std::string_view position, std::string_view address, std::span<const std::uint8_t> first,
                      std::span<const std::uint8_t> second, char* out);

// The same line handed to `sink` in parts, none longer than
// 2 * sliceBytes + 16 bytes beyond the position and address, for a run too
// long to hold its line at once. False as soon as `sink` returns false.
bool WriteRunLogLineInParts(std::string_view position, std::string_view address, std::span<const std::uint8_t> first,
                            std::span<const std::uint8_t> second, std::size_t sliceBytes,
                            const std::function<bool(std::string_view part)>& sink);

// The cells joined with "|", no line end.
AnsiText ClipboardText(std::span<const AnsiText> cells);

}  // namespace varomby
