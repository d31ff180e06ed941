// The FDEs of an .eh_frame section: ranges read in each pointer encoding,
// and sections cut short or pointing nowhere read as far as they hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "functions/binary_image.h"

namespace varomby::functions {
namespace {

constexpr std::uint64_t kSectionAddress = 0x402000;

void Put32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void Put64(std::vector<std::uint8_t>& bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A CIE with augmentation "zR" and the FDE pointer encoding `encoding`.
void PutCie(std::vector<std::uint8_t>& bytes, std::uint8_t encoding) {
  const std::vector<std::uint8_t> body = {0, 0,   0,   0,  // CIE id
                                          1, 'z', 'R', 0, 1, 0x78, 16, 1, encoding, 0, 0, 0};
  Put32(bytes, static_cast<std::uint32_t>(body.size()));
  bytes.insert(bytes.end(), body.begin(), body.end());
}

// An FDE of the CIE at `cie` with pc-relative 32-bit start and size.
void PutFdePcRelative(std::vector<std::uint8_t>& bytes, std::size_t cie, std::uint64_t start, std::uint32_t size) {
  Put32(bytes, 4 + 4 + 4 + 1);
  const std::size_t idField = bytes.size();
  Put32(bytes, static_cast<std::uint32_t>(idField - cie));
  const std::uint64_t field = kSectionAddress + bytes.size();
  Put32(bytes, static_cast<std::uint32_t>(start - field));
  Put32(bytes, size);
  bytes.push_back(0);  // no augmentation data
}

void PutFdeAbsolute(std::vector<std::uint8_t>& bytes, std::size_t cie, std::uint64_t start, std::uint64_t size) {
  Put32(bytes, 4 + 8 + 8 + 1);
  Put32(bytes, static_cast<std::uint32_t>(bytes.size() - cie));
  Put64(bytes, start);
  Put64(bytes, size);
  bytes.push_back(0);
}

struct Range {
  std::uint64_t start;
  std::uint64_t size;
  bool operator==(const Range&) const = default;
};

std::vector<Range> Read(const std::vector<std::uint8_t>& bytes, unsigned pointerSize = 8) {
  std::vector<Range> ranges;
  for (const UnwindRange& range : ReadEhFrame(bytes, kSectionAddress, pointerSize)) {
    ranges.push_back({range.start, range.size});
  }
  return ranges;
}

TEST(EhFrameTest, FdesGiveTheirRangesInEachPointerEncoding) {
  std::vector<std::uint8_t> pcRelative;
  PutCie(pcRelative, 0x1B);  // DW_EH_PE_pcrel | DW_EH_PE_sdata4
  PutFdePcRelative(pcRelative, 0, 0x401000, 0x40);
  PutFdePcRelative(pcRelative, 0, 0x401040, 0x1C);
  EXPECT_EQ(Read(pcRelative), (std::vector<Range>{{0x401000, 0x40}, {0x401040, 0x1C}}));
  EXPECT_EQ(Read(pcRelative, 4), (std::vector<Range>{{0x401000, 0x40}, {0x401040, 0x1C}}));

  std::vector<std::uint8_t> absolute;
  PutCie(absolute, 0x00);  // DW_EH_PE_absptr
  PutFdeAbsolute(absolute, 0, 0x140001000, 0x80);
  EXPECT_EQ(Read(absolute), (std::vector<Range>{{0x140001000, 0x80}}));
}

TEST(EhFrameTest, DamagedSectionsReadAsFarAsTheyHold) {
  std::vector<std::uint8_t> whole;
  PutCie(whole, 0x1B);
  PutFdePcRelative(whole, 0, 0x401000, 0x40);
  const std::size_t firstFdeEnd = whole.size();
  PutFdePcRelative(whole, 0, 0x401040, 0x1C);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::vector<Range> expected;
  };
  std::vector<Case> cases;
  // The zero terminator ends the table: what follows is not read.
  auto terminated = std::vector<std::uint8_t>(whole.begin(), whole.begin() + firstFdeEnd);
  Put32(terminated, 0);
  terminated.insert(terminated.end(), whole.begin() + firstFdeEnd, whole.end());
  cases.push_back({"terminator", terminated, {{0x401000, 0x40}}});
  // The second FDE cut short by the section's end.
  cases.push_back({"cut short", std::vector<std::uint8_t>(whole.begin(), whole.end() - 3), {{0x401000, 0x40}}});
  // A length that reaches past the end.
  auto huge = whole;
  huge[firstFdeEnd] = 0xFF;
  huge[firstFdeEnd + 1] = 0xFF;
  cases.push_back({"length past the end", huge, {{0x401000, 0x40}}});
  // An FDE whose CIE pointer names no CIE.
  auto orphan = whole;
  orphan[firstFdeEnd + 4] ^= 0x40;
  cases.push_back({"no CIE", orphan, {{0x401000, 0x40}}});
  // A 64-bit length of 0xFFFFFFFF and nothing after it.
  std::vector<std::uint8_t> extended;
  Put32(extended, 0xFFFFFFFFu);
  cases.push_back({"extended length cut", extended, {}});
  cases.push_back({"empty", {}, {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(c.bytes), c.expected);
  }
}

}  // namespace
}  // namespace varomby::functions
