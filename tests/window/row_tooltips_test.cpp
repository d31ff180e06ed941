// The list's tool tips over a row's address and byte cells, computed from
// the row's cells and the comparison's files when asked for.
#include <gtest/gtest.h>

#include <QString>

#include "support/temp_dir.h"
#include "window/qt/result_list_model.h"
#include "window/qt/row_tooltips_qt.h"

namespace varomby::qt {
namespace {

// Two files of 0x800 bytes whose code section (file 0x400, address
// 401000h, named by the export "Start") holds 200 one-byte NOPs in the
// first file, with a jz flipped to jnz at 401010h in the second.
struct Fixture {
  testing::TempDir dir;
  ImageModel model;
  std::string path1;
  std::string path2;
  std::uint64_t length = 0x800;

  Fixture() {
    ImageModelParts parts;
    parts.format = ImageFormat::kPe;
    parts.codeMode = CodeMode::kBits32;
    parts.mappings = {{0x400, 0x400, 0x401000}};
    parts.sections = {{".text", 0x400, 0x400, 0x401000, 0x400, true}};
    parts.symbols = {{0x401000, 0, "Start", 0, false}};
    parts.codeStarts = {0x401000};
    parts.records = {{0x3C, 4, "DosHeader.e_lfanew"}};
    model = MakeImageModel(parts);
    std::string first(length, '\0');
    first.replace(0x400, 200, std::string(200, '\x90'));
    first.replace(0x410, 2, "\x74\x05");
    std::string second = first;
    second[0x410] = '\x75';
    path1 = dir.Write("first.dll", first);
    path2 = dir.Write("second.dll", second);
  }

  TooltipComparison Comparison() const { return {&model, path1, path2, length}; }
};

QString TipOf(ResultListModel& list, int column) {
  return list.data(list.index(0, column), Qt::ToolTipRole).toString();
}

TEST(RowTooltips, AddressShowsMeaningAndBytesShowTheListing) {
  const Fixture fixture;
  const RowCells cells = {"00000411", "00401010", "74", "75", "t", "u"};
  ResultListModel list;
  list.AppendRow();
  for (int column = 0; column < ResultListModel::kColumns; ++column) {
    list.SetCell(0, column, cells[static_cast<std::size_t>(column)]);
  }
  list.Publish();
  list.SetTooltipProvider(
      [&](const RowCells& row, int column) { return RowTooltip(fixture.Comparison(), row, column); });

  EXPECT_EQ(TipOf(list, 1), QString::fromUtf8("00401010\n区段：.text\n符号：Start+10h"));
  const QString listing = TipOf(list, 2);
  EXPECT_EQ(listing, TipOf(list, 3));
  EXPECT_TRUE(listing.startsWith("<pre>@@ 00000411 00401010 .text Start+10h\n")) << listing.toStdString();
  EXPECT_TRUE(listing.contains("\n- 00401010  74 05  jz 401017h\n+ 00401010  75 05  jnz 401017h\n"))
      << listing.toStdString();
  EXPECT_EQ(listing.count('\n'), 1 + 3 + 2 + 3);
  EXPECT_EQ(TipOf(list, 0), "00000411");  // other cells keep their own text

  // A header byte: no section, its field; outside code the listing shows hex.
  const RowCells header = {"0000003D", "0040003C", "80", "90", "", ""};
  EXPECT_EQ(RowTooltip(fixture.Comparison(), header, 1), QString::fromUtf8("0040003C\n字段：DosHeader.e_lfanew"));
  EXPECT_EQ(RowTooltip(fixture.Comparison(), header, 2),
            "<pre>@@ 0000003D 0040003C DosHeader.e_lfanew\n- 80\n+ 90\n</pre>");
}

TEST(RowTooltips, LongListingsStopAtFortyLinesAndChangedFilesGiveNone) {
  Fixture fixture;
  // A 100-byte run of NOPs against other NOP-sized bytes lists 100 lines.
  std::string second(fixture.length, '\0');
  second.replace(0x400, 200, std::string(200, '\x90'));
  second.replace(0x420, 100, std::string(100, '\x40'));  // inc eax
  fixture.path2 = fixture.dir.Write("second.dll", second);
  const RowCells cells = {"00000421", "00401020", std::string(200, '9'), std::string(200, '4'), "", ""};
  const QString tip = *RowTooltip(fixture.Comparison(), cells, 2);
  EXPECT_EQ(tip.count('\n'), 41);
  EXPECT_TRUE(tip.endsWith(QString::fromUtf8("\n…\n</pre>"))) << tip.toStdString();

  // Outside code a long run's hex line is cut for the tool tip.
  const RowCells header = {"00000001", "00400000", std::string(300, '0'), std::string(300, '1'), "", ""};
  const QString hex = *RowTooltip(fixture.Comparison(), header, 3);
  EXPECT_TRUE(hex.contains(QString::fromUtf8("\n- ") + QString(100 - 2, '0') + QString::fromUtf8("…\n")))
      << hex.toStdString();

  fixture.dir.Write("second.dll", "shorter now");
  EXPECT_FALSE(RowTooltip(fixture.Comparison(), cells, 2).has_value());
  EXPECT_FALSE(RowTooltip(fixture.Comparison(), cells, 4).has_value());
}

}  // namespace
}  // namespace varomby::qt
