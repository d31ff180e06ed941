/*
 * Turns log text into what a terminal shows. Cells are decoded from code page 936 to UTF-8 by a
 * decoder that keeps an unfinished character between pieces, then control bytes become control
 * pictures. Frame texts lose the CR of their CR LF. AppendRunLine drives WriteLogLineFrame and
 * fills each column in turn: position, address, each side's hex, then each side's characters.
 */
#include "cli/terminal_text.h"

#include "compare/formatting.h"
#include "log/row_texts.h"

namespace varomby::cli {

void AppendWithControlPictures(std::string_view utf8, std::string& out) {
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged: they belong to multi-byte UTF-8 characters, and only
    // ASCII controls are replaced.
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    // U+2400 + byte in UTF-8 (E2 90 80..9F); DEL's picture is U+2421 (E2 90 A1).
    const unsigned char last = byte == 0x7F ? 0xA1 : static_cast<unsigned char>(0x80 + byte);
    out += static_cast<char>(0xE2);
    out += static_cast<char>(0x90);
    out += static_cast<char>(last);
  }
}

void TerminalText::AppendCellPiece(std::string_view ansi, bool last, std::string& out) {
  // Cleared each piece so only this piece's decoded text is appended; the decoder itself carries a
  // split character over.
  utf8_.clear();
  decoder_.AppendUtf8Piece(ansi, last, utf8_);
  AppendWithControlPictures(utf8_, out);
}

void AppendTerminalFrame(std::string_view frame, std::string& out) {
  if (frame.ends_with("\r\n")) {
    out.append(frame.substr(0, frame.size() - 2)).append("\n");
  } else {
    out.append(frame);
  }
}

void TerminalText::AppendRunLine(std::string_view position, std::string_view address,
                                 std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                                 std::string& out) {
  const std::span<const std::uint8_t> sides[] = {first, second};
  WriteLogLineFrame([&out](std::string_view frame) { AppendTerminalFrame(frame, out); },
                    [&](std::size_t column) {
                      // Columns 2 and 3 take the hex of the first and second side; later columns
                      // take the character text of sides[column - 4].
                      if (column == 0) {
                        out.append(position);
                      } else if (column == 1) {
                        out.append(address);
                      } else if (column < 4) {
                        out.append(BytesToHexText(sides[column - 2]));
                      } else {
                        // The character text goes through AppendCell, so a line feed or escape in
                        // it cannot break the row; the hex texts need no such care.
                        chars_ = BytesToCharText(sides[column - 4]);
                        AppendCell(chars_, out);
                      }
                      return true;
                    });
}

}  // namespace varomby::cli
