#include "log/row_texts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "compare/formatting.h"

namespace varomby {
namespace {

constexpr std::size_t kLogCells = 6;
constexpr std::size_t kFirstQuotedCell = 2;

constexpr std::string_view kLineEnd = "\"\"\r\n";

template <typename Cell>
std::size_t LogLineSizeOf(std::span<const Cell> cells) {
  std::size_t size = kLogCells + 2 * (kLogCells - kFirstQuotedCell) + kLineEnd.size();
  for (std::size_t column = 0; column < std::min(cells.size(), kLogCells); ++column) size += cells[column].size();
  return size;
}

template <typename Cell>
char* WriteLogLineOf(std::span<const Cell> cells, char* next) {
  for (std::size_t column = 0; column < kLogCells; ++column) {
    const bool quoted = column >= kFirstQuotedCell;
    if (quoted) *next++ = '"';
    if (column < cells.size()) {
      next = std::copy(cells[column].begin(), cells[column].end(), next);
    }
    if (quoted) *next++ = '"';
    *next++ = '\t';
  }
  std::memcpy(next, kLineEnd.data(), kLineEnd.size());
  return next + kLineEnd.size();
}

// Sized once, then filled: rows come by the million.
template <typename Cell>
void AppendLogLineOf(std::span<const Cell> cells, AnsiText& out) {
  const std::size_t start = out.size();
  out.resize(start + LogLineSizeOf(cells));
  WriteLogLineOf(cells, out.data() + start);
}

}  // namespace

void AppendLogLine(std::span<const AnsiText> cells, AnsiText& out) { AppendLogLineOf(cells, out); }

void AppendLogLine(std::span<const std::string_view> cells, AnsiText& out) { AppendLogLineOf(cells, out); }

std::size_t LogLineSize(std::span<const std::string_view> cells) { return LogLineSizeOf(cells); }

char* WriteLogLine(std::span<const std::string_view> cells, char* out) { return WriteLogLineOf(cells, out); }

std::size_t RunLogLineMostSize(std::string_view position, std::string_view address, std::size_t runLength) {
  const std::array<std::string_view, kLogCells> lengths = {position, address};
  return LogLineSizeOf(std::span<const std::string_view>(lengths)) + 6 * runLength;
}

char* WriteRunLogLine(std::string_view position, std::string_view address, std::span<const std::uint8_t> first,
                      std::span<const std::uint8_t> second, char* out) {
  const auto put = [&out](std::string_view text) { out = std::copy(text.begin(), text.end(), out); };
  put(position);
  put("\t");
  put(address);
  put("\t\"");
  out = WriteHexText(first, out);
  put("\"\t\"");
  out = WriteHexText(second, out);
  put("\"\t\"");
  out = WriteCharText(first, out);
  put("\"\t\"");
  out = WriteCharText(second, out);
  put("\"\t");
  put(kLineEnd);
  return out;
}

bool WriteRunLogLineInParts(std::string_view position, std::string_view address, std::span<const std::uint8_t> first,
                            std::span<const std::uint8_t> second, std::size_t sliceBytes,
                            const std::function<bool(std::string_view part)>& sink) {
  sliceBytes = std::max<std::size_t>(sliceBytes, 1);
  std::string part;
  part.reserve(position.size() + address.size() + 2 * sliceBytes + 16);
  // Hands over `part`, the texts of `side` slice by slice (each slice
  // following what `part` already holds), then starts the next part with
  // `after`.
  const auto sendSide = [&](std::span<const std::uint8_t> side, bool hex, std::string_view after) {
    for (std::size_t done = 0; done < side.size(); done += sliceBytes) {
      const std::span<const std::uint8_t> slice = side.subspan(done, std::min(sliceBytes, side.size() - done));
      const std::size_t start = part.size();
      part.resize(start + 2 * slice.size());
      char* const end = hex ? WriteHexText(slice, part.data() + start) : WriteCharText(slice, part.data() + start);
      part.resize(static_cast<std::size_t>(end - part.data()));
      if (!sink(part)) return false;
      part.clear();
    }
    part += after;
    return true;
  };
  part += position;
  part += '\t';
  part += address;
  part += "\t\"";
  return sendSide(first, true, "\"\t\"") && sendSide(second, true, "\"\t\"") && sendSide(first, false, "\"\t\"") &&
         sendSide(second, false, "\"\t") && sink(part + std::string(kLineEnd));
}

AnsiText ClipboardText(std::span<const AnsiText> cells) {
  AnsiText text;
  for (std::size_t column = 0; column < cells.size(); ++column) {
    if (column > 0) text += '|';
    text += cells[column];
  }
  return text;
}

}  // namespace varomby
