/*
 * Lays cells out as log lines inside the frame that WriteLogLineFrame writes. WriteLogLineFrame
 * takes two callbacks: one puts the frame's own text, and the other fills each column. Fixed cells
 * are sized first and then written into space reserved in advance. A run of bytes is written as
 * position, address, the hex texts of both sides and then their character texts. It is written
 * either whole into a caller's buffer or in slices handed to a sink, so that no full line is
 * built. ClipboardText joins cells with '|' and uses no frame.
 */
#include "log/row_texts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "compare/formatting.h"

namespace varomby {
namespace {

// This must equal what WriteLogLineOf puts, because AppendLogLineOf writes into exactly this many
// bytes. Cells past kLogLineCells are not counted.
template <typename Cell>
std::size_t LogLineSizeOf(std::span<const Cell> cells) {
  std::size_t size = LogLineFrameSize();
  for (std::size_t column = 0; column < std::min(cells.size(), kLogLineCells); ++column) size += cells[column].size();
  return size;
}

// Writes `text` at `out` and moves `out` past it.
void PutAt(char*& out, std::string_view text) { out = std::copy(text.begin(), text.end(), out); }

template <typename Cell>
char* WriteLogLineOf(std::span<const Cell> cells, char* next) {
  WriteLogLineFrame([&next](std::string_view text) { PutAt(next, text); },
                    [&](std::size_t column) {
                      // A column with no cell stays empty.
                      if (column < cells.size()) PutAt(next, cells[column]);
                      return true;
                    });
  return next;
}

// Sized once, then filled: rows come by the million.
template <typename Cell>
void AppendLogLineOf(std::span<const Cell> cells, AnsiText& out) {
  const std::size_t start = out.size();
  // The line is written through a pointer into the grown buffer, so it grows once per line and not
  // once per piece.
  out.resize(start + LogLineSizeOf(cells));
  WriteLogLineOf(cells, out.data() + start);
}

}  // namespace

void AppendLogLine(std::span<const AnsiText> cells, AnsiText& out) { AppendLogLineOf(cells, out); }

void AppendLogLine(std::span<const std::string_view> cells, AnsiText& out) { AppendLogLineOf(cells, out); }

std::size_t LogLineSize(std::span<const std::string_view> cells) { return LogLineSizeOf(cells); }

char* WriteLogLine(std::span<const std::string_view> cells, char* out) { return WriteLogLineOf(cells, out); }

std::size_t RunLogLineMostSize(std::string_view position, std::string_view address, std::size_t runLength) {
  return LogLineFrameSize() + position.size() + address.size() + 6 * runLength;
}

char* WriteRunLogLine(std::string_view position, std::string_view address, std::span<const std::uint8_t> first,
                      std::span<const std::uint8_t> second, char* out) {
  // Columns 2 and 3 are the hex texts of the first and second side, and columns 4 and 5 are their
  // character texts.
  const std::span<const std::uint8_t> sides[] = {first, second};
  WriteLogLineFrame([&out](std::string_view text) { PutAt(out, text); },
                    [&](std::size_t column) {
                      if (column == 0) PutAt(out, position);
                      if (column == 1) PutAt(out, address);
                      if (column == 2 || column == 3) out = WriteHexText(sides[column - 2], out);
                      if (column == 4 || column == 5) out = WriteCharText(sides[column - 4], out);
                      return true;
                    });
  return out;
}

bool WriteRunLogLineInParts(std::string_view position, std::string_view address, std::span<const std::uint8_t> first,
                            std::span<const std::uint8_t> second, std::size_t sliceBytes,
                            const std::function<bool(std::string_view part)>& sink) {
  // With a slice size of 0, `done` would never advance.
  sliceBytes = std::max<std::size_t>(sliceBytes, 1);
  std::string part;
  // Room for the frame's opening text plus one slice of hex or character text.
  part.reserve(position.size() + address.size() + 2 * sliceBytes + 16);
  const std::span<const std::uint8_t> sides[] = {first, second};
  // Hands over `part` with the texts of `side` slice by slice (each slice
  // following what `part` already holds).
  const auto sendSide = [&](std::span<const std::uint8_t> side, bool hex) {
    for (std::size_t done = 0; done < side.size(); done += sliceBytes) {
      const std::span<const std::uint8_t> slice = side.subspan(done, std::min(sliceBytes, side.size() - done));
      const std::size_t start = part.size();
      // Two bytes of room per byte, then cut back to the end the writer returns.
      part.resize(start + 2 * slice.size());
      char* const end = hex ? WriteHexText(slice, part.data() + start) : WriteCharText(slice, part.data() + start);
      part.resize(static_cast<std::size_t>(end - part.data()));
      // The first slice of a column goes out together with the frame and column text gathered
      // before it. A false from the sink stops this side at once.
      if (!sink(part)) return false;
      part.clear();
    }
    return true;
  };
  const bool written = WriteLogLineFrame([&part](std::string_view text) { part += text; },
                                         [&](std::size_t column) {
                                           if (column == 0) part += position;
                                           if (column == 1) part += address;
                                           // `(column - 2) % 2` picks the side and `column < 4`
                                           // picks hex, so column 5 gives the second side's
                                           // character text. Columns 0 and 1 only gather text.
                                           return column < 2 || sendSide(sides[(column - 2) % 2], column < 4);
                                         });
  // The frame text after the last column goes out as one final part, and only if every earlier
  // step succeeded.
  return written && sink(part);
}

// An empty span gives an empty text, and n cells give n-1 separators.
AnsiText ClipboardText(std::span<const AnsiText> cells) {
  AnsiText text;
  for (std::size_t column = 0; column < cells.size(); ++column) {
    if (column > 0) text += '|';
    text += cells[column];
  }
  return text;
}

}  // namespace varomby
