/*
 * Tests the x86 decoder. `DisassembleToText` turns a hex byte run at a given address into
 * CRLF-terminated text in 32- or 64-bit mode, checked against golden cases. `DecodeInstructions`
 * records each instruction, and `InstructionDecoder::Decode` reports running out of bytes apart
 * from undecodable bytes. A checkpoint can abort decoding, and `RuntimeAddressFromCell` parses hex
 * address text.
 */
#include "disasm/decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace varomby {
namespace {

struct ListingCase {
  const char* name;
  CodeMode mode;
  std::uint64_t address;
  std::string hex;
  std::string listing;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

// Each `ListingCase` becomes a separately named test through the name generator at the end of the
// instantiation.
class ListingTest : public ::testing::TestWithParam<ListingCase> {};

// The bytes sit in a buffer of exactly their size, so a read past the run
// shows up under AddressSanitizer.
TEST_P(ListingTest, MatchesTheExpectedText) {
  const ListingCase& c = GetParam();
  const ByteBuffer bytes = HexTextToBytes(c.hex);
  EXPECT_EQ(DisassembleToText(bytes, c.address, c.mode), c.listing);
}

// Relative targets are printed as absolute addresses. E8 10000000 at 401000h ends at 401005h, so
// the call target is 401015h. 74 F0 at 401005h ends at 401007h, and 401007h - 10h = 400FF7h. EB FC
// at 0 gives -2, which wraps to 0FFFFFFFEh in 32-bit mode. Decoding stops at the first undecodable
// byte and drops a cut last instruction. In 64-bit mode, the RIP-relative mov at 140001004h ends
// at 14000100Bh, and adding 1000h gives 14000200Bh.
INSTANTIATE_TEST_SUITE_P(
    Golden, ListingTest,
    ::testing::Values(ListingCase{"Prologue32", CodeMode::kBits32, 0x401000, "558BEC83EC08C745FC00000000",
                                  "push ebp\r\nmov ebp, esp\r\nsub esp, 8h\r\nmov dword ptr [ebp-4h], 0h\r\n"},
                      ListingCase{"RelativeTargetsAreAbsolute32", CodeMode::kBits32, 0x401000, "E81000000074F0",
                                  "call 401015h\r\njz 400FF7h\r\n"},
                      ListingCase{"TargetBelowZeroWraps32", CodeMode::kBits32, 0, "EBFC", "jmp 0FFFFFFFEh\r\n"},
                      ListingCase{"HighAddress32", CodeMode::kBits32, 0x80001000, "E9FB0F0000", "jmp 80002000h\r\n"},
                      ListingCase{"LeadingZeroBeforeLetters32", CodeMode::kBits32, 0, "81C4FF0000006AFFA100104000",
                                  "add esp, 0FFh\r\npush 0FFFFFFFFh\r\nmov eax, dword ptr [401000h]\r\n"},
                      ListingCase{"UndecodableFirstByte32", CodeMode::kBits32, 0x401000, "FFFF90", ""},
                      ListingCase{"StopsAfterTwo32", CodeMode::kBits32, 0x401000, "5590FFFF90", "push ebp\r\nnop\r\n"},
                      ListingCase{"CutLastInstructionDropped32", CodeMode::kBits32, 0x401000, "55E810", "push ebp\r\n"},
                      ListingCase{"Empty", CodeMode::kBits32, 0x401000, "", ""},
                      ListingCase{"RexIsDecIn32", CodeMode::kBits32, 0, "4883EC28", "dec eax\r\nsub esp, 28h\r\n"},
                      ListingCase{"Prologue64", CodeMode::kBits64, 0x140001000, "4883EC28488B0500100000",
                                  "sub rsp, 28h\r\nmov rax, qword ptr [14000200Bh]\r\n"},
                      ListingCase{"RelativeTargetsAreAbsolute64", CodeMode::kBits64, 0x140001000, "E8FB0F000074FE",
                                  "call 140002000h\r\njz 140001005h\r\n"},
                      ListingCase{"CutLastInstructionDropped64", CodeMode::kBits64, 0x140001000, "90488B05",
                                  "nop\r\n"}),
    [](const ::testing::TestParamInfo<ListingCase>& param) { return std::string(param.param.name); });

TEST(DecodeInstructions, RecordsAddressLengthAndBytesOfEachInstructionInOrder) {
  // 55, 8B EC and C3 are three instructions of 1, 2 and 1 bytes.
  const ByteBuffer bytes = HexTextToBytes("558BECC3");
  const auto instructions = DecodeInstructions(bytes, 0x1000, CodeMode::kBits32);
  ASSERT_TRUE(instructions);
  ASSERT_EQ(instructions->size(), 3u);
  EXPECT_EQ((*instructions)[1].address, 0x1001u);
  EXPECT_EQ((*instructions)[1].length, 2u);
  EXPECT_EQ((*instructions)[1].bytes, (ByteBuffer{0x8B, 0xEC}));
  EXPECT_EQ((*instructions)[2].text, "ret");
}

TEST(InstructionDecoder, ReportsLimitAndNoInstructionApart) {
  const InstructionDecoder decoder(CodeMode::kBits32);
  DecodedInstruction out;
  const ByteBuffer cut{0xE8, 0x10};
  const ByteBuffer invalid{0xFF, 0xFF};
  // A cut call and an empty buffer both stop at the limit. FF FF is an invalid instruction rather
  // than too few bytes, and it leaves the text empty.
  EXPECT_EQ(decoder.Decode(cut, 0, out), kDecodeStoppedAtLimit);
  EXPECT_EQ(decoder.Decode({}, 0, out), kDecodeStoppedAtLimit);
  EXPECT_EQ(decoder.Decode(invalid, 0, out), kDecodeNoInstruction);
  EXPECT_TRUE(out.text.empty());
}

TEST(DecodeInstructions, StopsWithoutResultWhenTheCheckpointSaysSo) {
  const ByteBuffer nops(100'000, 0x90);
  // A checkpoint that returns false gives no result at all rather than the instructions decoded
  // before it.
  EXPECT_FALSE(DecodeInstructions(nops, 0, CodeMode::kBits32, [] { return false; }));
}

TEST(RuntimeAddressFromCell, ReadsHexadecimalAddressesAndGivesZeroOtherwise) {
  EXPECT_EQ(RuntimeAddressFromCell("00401000"), 0x401000u);
  // Sixteen hex digits, up to `UINT64_MAX`, still fit. Non-hex or empty text gives 0.
  EXPECT_EQ(RuntimeAddressFromCell("0000000140001000"), 0x140001000u);
  EXPECT_EQ(RuntimeAddressFromCell("FFFFFFFFFFFFFFFF"), UINT64_MAX);
  EXPECT_EQ(RuntimeAddressFromCell("No VA"), 0u);
  EXPECT_EQ(RuntimeAddressFromCell(""), 0u);
  EXPECT_EQ(RuntimeAddressFromCell("10000000000000000"), 0u);  // 17 digits would overflow
}

}  // namespace
}  // namespace varomby
