/*
 * Checks `FormatListing` for a row in code, where shared instructions are printed once and changed
 * ones on both sides. It also checks a row outside code, where both hex texts are shown and names
 * are escaped, and that colour escapes appear only on request. `FirstLines` cuts a listing after a
 * number of lines and marks the cut.
 */
#include "context/listing.h"

#include <gtest/gtest.h>

namespace varomby {
namespace {

ContextInstruction Instruction(std::uint64_t address, ByteBuffer bytes, std::string text, bool changed) {
  // The first member is the address less 7B620000h.
  return {address - 0x7B620000, address, std::move(bytes), std::move(text), changed};
}

InstructionContext JccFlip() {
  InstructionContext context;
  context.inCode = true;
  context.first = {Instruction(0x7B620B75, {0x85, 0xC0}, "test eax, eax", false),
                   Instruction(0x7B620B77, {0x74, 0x0F}, "jz 7B620B88h", true),
                   Instruction(0x7B620B79, {0x8B, 0x45, 0x08}, "mov eax, dword ptr [ebp+8h]", false)};
  context.second = context.first;
  // The second side copies the first and replaces only the middle instruction, so the listing must
  // print the two neighbours once.
  context.second[1] = Instruction(0x7B620B77, {0x75, 0x0F}, "jnz 7B620B88h", true);
  return context;
}

TEST(Listing, SharedLinesThenBothSidesOfAChangeInAlignedColumns) {
  const ListingHeader header{"00019578", "7B620B77", ".text", "WritePrivateProfileStringW+37h", ""};
  // The byte column is padded to the widest entry, "8B 45 08", so every instruction text starts in
  // the same column.
  EXPECT_EQ(FormatListing(header, JccFlip(), "74", "75", false),
            "@@ 00019578 7B620B77 .text WritePrivateProfileStringW+37h\n"
            "  7B620B75  85 C0     test eax, eax\n"
            "- 7B620B77  74 0F     jz 7B620B88h\n"
            "+ 7B620B77  75 0F     jnz 7B620B88h\n"
            "  7B620B79  8B 45 08  mov eax, dword ptr [ebp+8h]\n");
}

TEST(Listing, RowsOutsideCodeShowBothHexTextsAndNamesCannotSteerATerminal) {
  const ListingHeader header{"00000089", "00400088", "", "", "FileHeader.\x1B[2JTimeDateStamp"};
  // The escape byte in the field name prints as \x1B, so the text cannot clear or recolour the
  // terminal.
  EXPECT_EQ(FormatListing(header, {}, "5A3B", "0000", false),
            "@@ 00000089 00400088 FileHeader.\\x1B[2JTimeDateStamp\n"
            "- 5A3B\n"
            "+ 0000\n");
}

TEST(Listing, ColoursOnlyWhenAsked) {
  const std::string coloured = FormatListing({"1", "2", "", "", ""}, JccFlip(), "", "", true);
  // The header is dim, the removed side red and the added side green, each closed by a reset.
  EXPECT_EQ(coloured.substr(0, coloured.find('\n')), "\x1B[2m@@ 1 2\x1B[0m");
  EXPECT_NE(coloured.find("\x1B[31m- 7B620B77"), std::string::npos);
  EXPECT_NE(coloured.find("\x1B[32m+ 7B620B77"), std::string::npos);
  EXPECT_EQ(FormatListing({"1", "2", "", "", ""}, JccFlip(), "", "", false).find('\x1B'), std::string::npos);
}

TEST(Listing, FirstLinesEndsALongerListingWithAnEllipsisLine) {
  EXPECT_EQ(FirstLines("a\nb\nc\n", 3), "a\nb\nc\n");
  // Three lines fit a limit of 3 unchanged. With a limit of 2, the output keeps two lines and adds
  // a line holding the UTF-8 ellipsis.
  EXPECT_EQ(FirstLines("a\nb\nc\n", 2), "a\nb\n\xE2\x80\xA6\n");
}

}  // namespace
}  // namespace varomby
