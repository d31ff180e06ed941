#pragma once
// The rows of the result list (超级列表框). Every cell keeps its code page
// 936 bytes unchanged; they are decoded only for drawing. Appended rows are
// stored at once (so handlers read them back immediately) and announced to
// the view in batches by Publish(), which keeps a fill of a million rows
// from costing one view update per row.
#include <QAbstractTableModel>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "common/types.h"
#include "compare/result_row.h"
#include "window/row_store.h"

namespace varomby::qt {

class ResultListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kColumns = 6;

  explicit ResultListModel(QObject* parent = nullptr);

  // The row operations of the window; see Ui for their contracts.
  void Clear();
  std::int64_t AppendRow();
  // Appends a row with all its cells at once; its index, or -1.
  std::int64_t AppendRow(std::span<const std::string_view> cells);
  // Appends a row kept as a run's bytes, and grows one; see Ui.
  std::int64_t AppendRunRow(std::string_view position, std::string_view address, std::span<const std::uint8_t> first,
                            std::span<const std::uint8_t> second);
  bool ExtendRunRow(std::int64_t row, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);
  std::optional<RowStore::Run> RunAt(std::int64_t row) const;
  void SetCell(std::int64_t row, int column, const AnsiText& text);
  void SetCell(std::int64_t row, int column, AnsiText&& text);
  AnsiText Cell(std::int64_t row, int column) const;
  std::int64_t StoredRowCount() const { return static_cast<std::int64_t>(rows_.Size()); }

  // Tool tips computed when the pointer rests on a cell, from the row's
  // cells; with none (or no provider) the cell's own text is its tool tip.
  using TooltipProvider = std::function<std::optional<QString>(const RowCells& cells, int column)>;
  void SetTooltipProvider(TooltipProvider provider) { tooltips_ = std::move(provider); }

  // Announces the rows appended since the last call to the views.
  void Publish();
  bool HasUnpublishedRows() const { return published_ < rows_.Size(); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // Emitted once when unpublished rows appear, so the owner can schedule a
  // Publish() from the event loop.
  void rowsPending();

 private:
  bool Holds(std::int64_t row, int column) const;
  // Announces a row just appended to the store.
  std::int64_t Appended();

  RowStore rows_;
  std::size_t published_ = 0;
  TooltipProvider tooltips_;
};

}  // namespace varomby::qt
