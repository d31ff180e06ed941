/*
 * Checks that ShowRowDisassembly decodes the selected row's hex bytes in the mode the comparison
 * state implies. Each case puts a code mode on the first image only and fills one list row with an
 * address and the bytes 48 83 EC 28. It then expects the disassembly box to be replaced by the
 * listing for that mode.
 */
#include "window/disassembly_view.h"

#include <gtest/gtest.h>

#include "image/comparison_state.h"
#include "support/fake_ui.h"

namespace varomby {
namespace {

// The pair kind decides whether the first image's code mode is consulted at all.
ComparisonState PairWithCode(PairKind pair, std::optional<CodeMode> mode) {
  ImageModelParts parts;
  parts.codeMode = mode;
  ComparisonState state;
  state.pair = pair;
  state.first = MakeImageModel(parts);
  return state;
}

// The same row decodes as 64-bit code only when the first file's code is.
TEST(ShowRowDisassembly, DecodesRowsOfAPe32PlusFileAs64BitCode) {
  struct Case {
    ComparisonState state;
    AnsiText listing;
  };
  // In 64-bit mode 48 is a prefix of one instruction; in 32-bit mode it is a separate instruction.
  // A PE pair without a mode falls back to 32-bit, while an ELF pair without one gives an empty
  // listing.
  const Case cases[] = {
      {PairWithCode(PairKind::kBothPe, CodeMode::kBits64), "sub rsp, 28h\r\n"},
      {PairWithCode(PairKind::kBothPe, CodeMode::kBits32), "dec eax\r\nsub esp, 28h\r\n"},
      {PairWithCode(PairKind::kBothPe, std::nullopt), "dec eax\r\nsub esp, 28h\r\n"},
      {PairWithCode(PairKind::kOther, CodeMode::kBits64), "dec eax\r\nsub esp, 28h\r\n"},
      {ComparisonState{}, "dec eax\r\nsub esp, 28h\r\n"},
      {PairWithCode(PairKind::kBothElf, CodeMode::kBits64), "sub rsp, 28h\r\n"},
      {PairWithCode(PairKind::kBothElf, CodeMode::kBits32), "dec eax\r\nsub esp, 28h\r\n"},
      {PairWithCode(PairKind::kBothElf, std::nullopt), ""},  // a machine whose code is not decoded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    testing::FakeUi ui;
    const std::int64_t row = ui.ListAppendRow();
    ui.ListSetCell(row, 1, "0000000140001000");
    ui.ListSetCell(row, 2, "4883EC28");
    ui.Select(row);
    // The stale text proves the box is overwritten each time, including with "" in the last case.
    ui.SetText(Control::kDisasmBox1, "an earlier row's code");
    ShowRowDisassembly(ui, c.state);
    EXPECT_EQ(ui.GetText(Control::kDisasmBox1), c.listing);
  }
}

}  // namespace
}  // namespace varomby
