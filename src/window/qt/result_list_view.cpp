#include "window/qt/result_list_view.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <algorithm>

namespace varomby::qt {
namespace {

// Draws a cell from only as much of its text as could show in it. The
// style lays out a cell's whole text to elide it, and a byte cell holds
// hundreds of characters where its column shows a few dozen: laying them
// all out made every repaint of the list cost tens of milliseconds. The
// text kept is twice as many characters as the narrowest one that fits
// the cell's width, so it still overflows the cell whenever the whole text
// did, and the elided result is the same.
class CellTextDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const qsizetype most = MostShownCharacters(*option);
    if (option->text.size() <= most) return;
    option->text.truncate(most);
    if (option->text.back().isHighSurrogate()) option->text.chop(1);
  }

 private:
  qsizetype MostShownCharacters(const QStyleOptionViewItem& option) const {
    if (narrowest_ <= 0 || option.font != measuredFont_) {
      measuredFont_ = option.font;
      narrowest_ = NarrowestAdvance(QFontMetrics(option.font));
    }
    return 2 * (std::max(option.rect.width(), 0) / narrowest_ + 1) + 8;
  }

  // The narrowest advance among the characters a cell shows: printable
  // ASCII and the dot that stands in for a control byte (any other decoded
  // character is a wider one).
  static int NarrowestAdvance(const QFontMetrics& metrics) {
    int narrowest = metrics.horizontalAdvance(QChar(0x00B7));
    for (char16_t c = 0x20; c < 0x7F; ++c) narrowest = std::min(narrowest, metrics.horizontalAdvance(QChar(c)));
    return std::max(narrowest, 1);
  }

  mutable QFont measuredFont_;
  mutable int narrowest_ = 0;
};

}  // namespace

ResultListView::ResultListView(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setSortingEnabled(false);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  setItemDelegate(new CellTextDelegate(this));
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptDrops(false);
  viewport()->setAcceptDrops(false);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setTabKeyNavigation(false);

  // Uniform row heights: the view never measures rows, whatever their count.
  QHeaderView* rows = verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(fontMetrics().height() + 4);

  QHeaderView* columns = horizontalHeader();
  columns->setSectionsMovable(false);
  columns->setSectionsClickable(true);  // pressed look only; nothing is bound to it
  columns->setSortIndicatorShown(false);
  columns->setHighlightSections(false);
  columns->setStretchLastSection(false);
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  // The selection is not drawn while the list has no focus.
  QPalette colours = palette();
  colours.setColor(QPalette::Inactive, QPalette::Highlight, colours.color(QPalette::Active, QPalette::Base));
  colours.setColor(QPalette::Inactive, QPalette::HighlightedText, colours.color(QPalette::Active, QPalette::Text));
  setPalette(colours);
}

int ResultListView::SelectedRow() const {
  const QItemSelectionModel* selection = selectionModel();
  if (selection == nullptr) return -1;
  const QModelIndexList rows = selection->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void ResultListView::SelectRowAt(int y) {
  QItemSelectionModel* selection = selectionModel();
  if (selection == nullptr) return;
  const int row = rowAt(y);
  if (row < 0) {
    selection->clear();
    return;
  }
  const QModelIndex index = model()->index(row, 0);
  selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ResultListView::mousePressEvent(QMouseEvent* event) {
  const Qt::MouseButton button = event->button();
  if (button != Qt::LeftButton && button != Qt::RightButton) return;
  setFocus(Qt::MouseFocusReason);
  SelectRowAt(event->position().toPoint().y());
  event->accept();
  if (button == Qt::LeftButton)
    emit leftClicked();
  else
    emit rightClicked();
}

// Dragging with a button held does not move the selection.
void ResultListView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void ResultListView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

// The second click of a double click runs nothing.
void ResultListView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

}  // namespace varomby::qt
