#pragma once
// Plain rows as a terminal shows them. The log's character cells are code
// page 936 and its lines end in CR LF: on a UTF-8 terminal that is mojibake
// and `^M`, and a control byte of a cell (a line feed, an escape) would
// break the row or drive the terminal. On a terminal the cells are shown as
// UTF-8 with each control byte as its Unicode control picture, and lines
// end in LF; a row stays one line.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cli/cp936_decoder.h"

namespace varomby::cli {

// Appends `utf8` to `out` with each control byte (0x00-0x1F, 0x7F) replaced
// by its control picture (U+2400-U+241F, U+2421).
void AppendWithControlPictures(std::string_view utf8, std::string& out);

class TerminalText {
 public:
  // A character cell (code page 936, as the log holds it) appended to `out`
  // as a terminal shows it. In pieces: every piece but the `last` may end
  // inside a character, which the next piece completes.
  void AppendCell(std::string_view ansi, std::string& out) { AppendCellPiece(ansi, true, out); }
  void AppendCellPiece(std::string_view ansi, bool last, std::string& out);

  // The log line of a run, as a terminal shows it, appended to `out`.
  void AppendRunLine(std::string_view position, std::string_view address, std::span<const std::uint8_t> first,
                     std::span<const std::uint8_t> second, std::string& out);

 private:
  Cp936Decoder decoder_;
  std::string utf8_;
  std::string chars_;
};

// Appends a text of the log line's frame (see log/row_texts.h) to `out`,
// its CR LF line end as LF alone.
void AppendTerminalFrame(std::string_view frame, std::string& out);

}  // namespace varomby::cli
