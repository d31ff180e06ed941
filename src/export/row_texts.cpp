/*
 * Turns a list row's cells into text: either a log line of six tab-ended cells, the third onward
 * in quotes, followed by an empty quoted cell and CRLF, or a clipboard line joining all cells with
 * '|'.
 */
#include "export/row_texts.h"

namespace varomby {
namespace {

constexpr std::size_t kLogCells = 6;
constexpr std::size_t kFirstQuotedCell = 2;

}  // namespace

namespace {

template <typename Cell>
void AppendLogLineOf(std::span<const Cell> cells, AnsiText& out) {
  // Cells past the sixth are dropped and missing ones are written empty, so every line has the
  // same seven fields.
  for (std::size_t column = 0; column < kLogCells; ++column) {
    const bool quoted = column >= kFirstQuotedCell;
    if (quoted) out += '"';
    if (column < cells.size()) out += cells[column];
    if (quoted) out += '"';
    out += '\t';
  }
  out += "\"\"\r\n";
}

}  // namespace

void AppendLogLine(std::span<const AnsiText> cells, AnsiText& out) { AppendLogLineOf(cells, out); }

void AppendLogLine(std::span<const std::string_view> cells, AnsiText& out) { AppendLogLineOf(cells, out); }

AnsiText ClipboardText(std::span<const AnsiText> cells) {
  AnsiText text;
  for (std::size_t column = 0; column < cells.size(); ++column) {
    if (column > 0) text += '|';
    text += cells[column];
  }
  return text;
}

}  // namespace varomby
