/*
 * Stores the result rows in a RowStore and shows them to Qt views through the table-model
 * interface. Rows appended are stored at once, but rowCount reports only published_, so handlers
 * read and edit every stored row through Holds and StoredRowCount while views see only published
 * ones. The first unpublished row emits rowsPending, and Publish then announces the whole batch
 * with one insert. Edits to rows already published raise dataChanged, and edits to the others stay
 * silent until Publish. Clear resets both counts inside a model reset.
 */
#include "window/qt/result_list_model.h"

#include <limits>

#include "window/qt/ansi_text_qt.h"

namespace varomby::qt {
namespace {

// "文件地址", "内存地址", "    原始字节", "    替换字节", " 原始字符", " 替换字符"
const std::array<AnsiText, ResultListModel::kColumns> kColumnTitles = {
    "\xCE\xC4\xBC\xFE\xB5\xD8\xD6\xB7",     "\xC4\xDA\xB4\xE6\xB5\xD8\xD6\xB7",  "    \xD4\xAD\xCA\xBC\xD7\xD6\xBD\xDA",
    "    \xCC\xE6\xBB\xBB\xD7\xD6\xBD\xDA", " \xD4\xAD\xCA\xBC\xD7\xD6\xB7\xFB", " \xCC\xE6\xBB\xBB\xD7\xD6\xB7\xFB",
};

// Qt addresses rows with int: the list holds at most that many.
constexpr std::size_t kMaxRows = static_cast<std::size_t>(std::numeric_limits<int>::max());
// A cell is drawn from at most this many of its bytes: its column shows far
// fewer, and a run of megabytes must not be decoded whole for a glance.
constexpr std::size_t kMostDrawnBytes = 256;

}  // namespace

ResultListModel::ResultListModel(QObject* parent) : QAbstractTableModel(parent) {}

void ResultListModel::Clear() {
  // The store is emptied inside the reset, so views drop their indexes before the rows they refer
  // to are freed.
  beginResetModel();
  rows_.Clear();
  published_ = 0;
  endResetModel();
}

std::int64_t ResultListModel::AppendRow() { return AppendRow({}); }

std::int64_t ResultListModel::AppendRow(std::span<const std::string_view> cells) {
  // Stops at INT_MAX rows so that every row index survives the int casts given to index() and
  // beginInsertRows; a failed allocation in the store also gives -1.
  if (rows_.Size() >= kMaxRows || !rows_.Append(cells)) return -1;
  return Appended();
}

std::int64_t ResultListModel::AppendRunRow(std::string_view position, std::string_view address,
                                           std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  if (rows_.Size() >= kMaxRows || !rows_.AppendRun(position, address, first, second)) return -1;
  return Appended();
}

std::int64_t ResultListModel::Appended() {
  // Emits only for the first row past published_: with 10 rows published, the 11th row emits and
  // the 12th does not, until Publish raises published_ again.
  if (rows_.Size() == published_ + 1) emit rowsPending();
  return static_cast<std::int64_t>(rows_.Size()) - 1;
}

bool ResultListModel::ExtendRunRow(std::int64_t row, std::span<const std::uint8_t> first,
                                   std::span<const std::uint8_t> second) {
  // Holds with column 0 only checks the row range.
  if (!Holds(row, 0) || !rows_.ExtendRun(static_cast<std::size_t>(row), first, second)) return false;
  if (static_cast<std::size_t>(row) < published_) {
    // Extending a run changes only its byte and character columns (2 onward); position and address
    // keep their text.
    emit dataChanged(index(static_cast<int>(row), 2), index(static_cast<int>(row), kColumns - 1), {Qt::DisplayRole});
  }
  return true;
}

std::optional<RowStore::Run> ResultListModel::RunAt(std::int64_t row) const {
  if (!Holds(row, 0)) return std::nullopt;
  return rows_.RunAt(static_cast<std::size_t>(row));
}

bool ResultListModel::Holds(std::int64_t row, int column) const {
  return row >= 0 && row < StoredRowCount() && column >= 0 && column < kColumns;
}

void ResultListModel::SetCell(std::int64_t row, int column, const AnsiText& text) {
  // Copies the text and passes it to the moving overload, so the store can keep a long text
  // without a second copy.
  SetCell(row, column, AnsiText(text));
}

void ResultListModel::SetCell(std::int64_t row, int column, AnsiText&& text) {
  // Checks against stored rows rather than published ones, so a handler can fill a row that no
  // view has seen yet.
  if (!Holds(row, column) || !rows_.TakeCell(static_cast<std::size_t>(row), column, std::move(text))) return;
  if (static_cast<std::size_t>(row) < published_) {
    const QModelIndex changed = index(static_cast<int>(row), column);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
  }
}

AnsiText ResultListModel::Cell(std::int64_t row, int column) const {
  if (!Holds(row, column)) return {};
  return rows_.Cell(static_cast<std::size_t>(row), column);
}

void ResultListModel::Publish() {
  if (!HasUnpublishedRows()) return;
  // Covers every row stored since the last call: with 10 rows published and 15 stored, it inserts
  // rows 10 through 14.
  beginInsertRows({}, static_cast<int>(published_), static_cast<int>(rows_.Size() - 1));
  published_ = rows_.Size();
  endInsertRows();
}

int ResultListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(published_);
}

int ResultListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
  // The tool tip shows a cell that its column is too narrow for in full.
  if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid()) return {};
  if (!Holds(index.row(), index.column())) return {};
  if (role == Qt::ToolTipRole && tooltips_) {
    RowCells cells;
    for (int column = 0; column < kColumns; ++column) {
      cells[static_cast<std::size_t>(column)] = Cell(index.row(), column);
    }
    // When the provider returns nothing, the tool tip falls through to the cell's own display
    // text.
    if (std::optional<QString> tip = tooltips_(cells, index.column())) return *tip;
  }
  // Only the cell's first kMostDrawnBytes bytes are decoded, even when the cell holds a run of
  // megabytes.
  return DecodeAnsiForDisplay(rows_.Cell(static_cast<std::size_t>(index.row()), index.column(), kMostDrawnBytes));
}

QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumns) return {};
  if (role == Qt::DisplayRole) return DecodeAnsi(kColumnTitles[static_cast<std::size_t>(section)]);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags ResultListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace varomby::qt
