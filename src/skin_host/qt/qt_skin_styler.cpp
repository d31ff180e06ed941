/*
 * Puts a skin described by SkinParameters on one Qt window and takes it off again. ApplySkin first
 * snapshots into a shared SavedLook the window's style sheet, palette and font, whether the
 * palette and font were set explicitly, and each existing table's default row height. It then sets
 * a font, a palette, a style sheet filled in from kStyleTemplate and the skin's row height.
 * RemoveSkin restores the snapshot and drops it. Colours, metrics and header weight that the skin
 * leaves unset fall back to values in this file. Repeated ApplySkin calls keep the first snapshot
 * until RemoveSkin clears it.
 */
#include "skin_host/qt/qt_skin_styler.h"

#include <QAbstractItemView>
#include <QColor>
#include <QHeaderView>
#include <QTableView>

namespace varomby::qt {
namespace {

// Fallbacks for roles a skin leaves out: a neutral light look.
constexpr std::uint32_t kFallbackColors[VSKN_COLOR_COUNT] = {
    0xF0F0F0, 0xFFFFFF, 0x202020, 0x707070, 0x2F6FDE, 0xFFFFFF, 0xF6F6F6, 0xE8EEF8, 0xD0DCF0, 0x202020,
    0xFFFFFF, 0xB0B0B0, 0xEDEDED, 0x202020, 0xDDDDDD, 0x2F6FDE, 0xFFFFFF, 0xF7F7F7, 0xE6E6E6, 0x404040};

// role must be below VSKN_COLOR_COUNT, since it indexes both the skin's colours and
// kFallbackColors. fromRgb ignores the alpha byte, so colours are read as 0xRRGGBB.
QColor Color(const SkinParameters& skin, int role) {
  return QColor::fromRgb(static_cast<QRgb>(skin.colors[role].value_or(kFallbackColors[role])));
}

// QColor::name() gives the "#rrggbb" form that style sheets accept.
QString Css(const SkinParameters& skin, int role) { return Color(skin, role).name(); }

int Metric(const SkinParameters& skin, int id, int fallback) { return skin.metrics[id].value_or(fallback); }

// Gives an empty family when the skin has no font for the role, which puts an empty font-family
// name into the sheet.
QString FontFamily(const SkinParameters& skin, int role) {
  const auto& font = skin.fonts[role];
  return font ? QString::fromUtf8(font->family) : QString();
}

// A vertical gradient from the skin's stops, or the plain colour without stops.
QString Fill(const SkinParameters& skin, int gradient, int fallbackRole) {
  // With no stops the fill is the plain fallback colour, so the sheet stays valid either way.
  const auto& stops = skin.gradients[gradient];
  if (stops.empty()) return Css(skin, fallbackRole);
  // x1,y1 to x2,y2 runs top to bottom across the widget.
  QString fill = QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1");
  // Stop positions 0..255 are scaled to 0..1 with three decimals: 128 becomes "0.502".
  for (const GradientStop& stop : stops)
    fill += QStringLiteral(", stop:%1 %2")
                .arg(stop.position / 255.0, 0, 'f', 3)
                .arg(QColor::fromRgb(static_cast<QRgb>(stop.rgb)).name());
  return fill + QLatin1Char(')');
}

QFont FontFor(const SkinParameters& skin, int role, const QFont& base) {
  // Starts from base, so a role the skin gives no font returns base unchanged.
  QFont font = base;
  if (const auto& wanted = skin.fonts[role]) {
    font.setFamilies({QString::fromUtf8(wanted->family)});
    font.setPointSize(wanted->pointSize);
    font.setWeight(static_cast<QFont::Weight>(wanted->weight));
  }
  return font;
}

// Replaces every %{name} in `text` with its value.
QString Substitute(QString text, const std::vector<std::pair<const char*, QString>>& values) {
  // Pairs are applied over the whole text in list order; a placeholder with no pair stays in the
  // sheet as written.
  for (const auto& [name, value] : values)
    text.replace(QStringLiteral("%{") + QLatin1String(name) + QLatin1Char('}'), value);
  return text;
}

// The first rule matches only a widget whose varombySkin property is true, which ApplySkin sets on
// the window; numeric placeholders such as border, radius and padding get px here.
constexpr char kStyleTemplate[] = R"(
QWidget[varombySkin="true"], QDialog { background: %{windowFill}; }
QWidget { color: %{text}; }
QLabel { background: transparent; color: %{mutedText}; padding: 0px 2px; }
QPushButton {
  background: %{buttonFill}; color: %{buttonText};
  border: %{border}px solid %{borderColor}; border-radius: %{radius}px;
  padding: 2px %{padding}px;
}
QPushButton:hover { background: %{buttonHover}; border-color: %{accent}; }
QPushButton:pressed { background: %{buttonPressed}; color: %{accentText}; border-color: %{accent}; }
QPushButton:focus { border-color: %{accent}; }
QPushButton:disabled { background: %{panel}; color: %{mutedText}; border-color: %{grid}; }
QPushButton#按钮_对比 { background: %{accent}; color: %{accentText}; border-color: %{accent}; font-weight: 700; }
QPushButton#按钮_对比:hover { background: %{buttonPressed}; color: %{selectionText}; }
QPushButton#按钮_对比:disabled { background: %{panel}; color: %{mutedText}; border-color: %{grid}; }
QLineEdit, QPlainTextEdit {
  background: %{input}; color: %{text};
  border: %{border}px solid %{borderColor}; border-radius: %{radius}px;
  padding: 1px %{padding}px;
  selection-background-color: %{selection}; selection-color: %{selectionText};
}
QLineEdit:focus, QPlainTextEdit:focus { border-color: %{accent}; }
QPlainTextEdit { font-family: "%{codeFamily}"; }
QComboBox {
  background: %{input}; color: %{text};
  border: %{border}px solid %{borderColor}; border-radius: %{radius}px;
  padding: 1px %{padding}px;
}
QComboBox:disabled { color: %{mutedText}; }
QComboBox::drop-down { border: none; }
QToolButton { background: transparent; border: none; border-radius: %{radius}px; }
QToolButton:hover { background: %{buttonHover}; }
QAbstractItemView {
  background: %{input}; alternate-background-color: %{alternateRow}; color: %{text};
  border: %{border}px solid %{borderColor}; border-radius: %{radius}px;
  gridline-color: %{grid};
  selection-background-color: %{selection}; selection-color: %{selectionText};
}
QAbstractItemView::item { padding: 0px 1px; }
QTableView { font-size: 8pt; }
QAbstractItemView::item:hover { background: %{buttonHover}; }
QAbstractItemView::item:selected { background: %{selection}; color: %{selectionText}; }
QHeaderView { background: %{listHeader}; border: none; }
QHeaderView::section {
  background: %{headerFill}; color: %{listHeaderText};
  border: none; border-right: 1px solid %{grid}; border-bottom: 2px solid %{accent};
  padding: 2px %{padding}px; font-family: "%{headerFamily}"; font-weight: %{headerWeight};
}
QTableCornerButton::section { background: %{listHeader}; border: none; border-bottom: 2px solid %{accent}; }
QScrollBar:vertical { background: %{panel}; width: 10px; margin: 0px; border: none; }
QScrollBar:horizontal { background: %{panel}; height: 10px; margin: 0px; border: none; }
QScrollBar::handle { background: %{borderColor}; border-radius: 4px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::handle:hover { background: %{accent}; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QStatusBar { background: %{statusBar}; color: %{statusText}; border-top: 1px solid %{accent}; }
QStatusBar::item { border: none; border-right: 1px solid %{grid}; }
QStatusBar QLabel { color: %{statusText}; padding: 0px %{padding}px; }
)";

}  // namespace

// The look to return to. It is held through a shared_ptr in saved_ and exists only while a skin is
// on.
struct QtSkinStyler::SavedLook {
  QString styleSheet;
  QPalette palette;
  QFont font;
  // These two flags record whether the window set its palette and font itself or inherited them,
  // so RemoveSkin can restore either case.
  bool paletteWasSet = false;
  bool fontWasSet = false;
  // QPointer entries become null when a table is deleted while skinned, and RemoveSkin then skips
  // them.
  std::vector<std::pair<QPointer<QTableView>, int>> rowHeights;
};

QString QtSkinStyler::StyleSheetFor(const SkinParameters& skin) {
  const auto& header = skin.fonts[VSKN_FONT_HEADER];
  // Metric fallbacks are a 3 px corner radius, a 1 px border and 4 px padding; the header weight
  // falls back to 700.
  return Substitute(QString::fromUtf8(kStyleTemplate),
                    {{"windowFill", Fill(skin, VSKN_GRADIENT_WINDOW, VSKN_COLOR_WINDOW)},
                     {"buttonFill", Fill(skin, VSKN_GRADIENT_BUTTON, VSKN_COLOR_BUTTON_FACE)},
                     {"headerFill", Fill(skin, VSKN_GRADIENT_HEADER, VSKN_COLOR_LIST_HEADER)},
                     {"text", Css(skin, VSKN_COLOR_TEXT)},
                     {"mutedText", Css(skin, VSKN_COLOR_MUTED_TEXT)},
                     {"panel", Css(skin, VSKN_COLOR_PANEL)},
                     {"accent", Css(skin, VSKN_COLOR_ACCENT)},
                     {"accentText", Css(skin, VSKN_COLOR_ACCENT_TEXT)},
                     {"buttonHover", Css(skin, VSKN_COLOR_BUTTON_HOVER)},
                     {"buttonPressed", Css(skin, VSKN_COLOR_BUTTON_PRESSED)},
                     {"buttonText", Css(skin, VSKN_COLOR_BUTTON_TEXT)},
                     {"input", Css(skin, VSKN_COLOR_INPUT_BACKGROUND)},
                     {"borderColor", Css(skin, VSKN_COLOR_BORDER)},
                     {"listHeader", Css(skin, VSKN_COLOR_LIST_HEADER)},
                     {"listHeaderText", Css(skin, VSKN_COLOR_LIST_HEADER_TEXT)},
                     {"grid", Css(skin, VSKN_COLOR_GRID)},
                     {"selection", Css(skin, VSKN_COLOR_SELECTION)},
                     {"selectionText", Css(skin, VSKN_COLOR_SELECTION_TEXT)},
                     {"alternateRow", Css(skin, VSKN_COLOR_ALTERNATE_ROW)},
                     {"statusBar", Css(skin, VSKN_COLOR_STATUS_BAR)},
                     {"statusText", Css(skin, VSKN_COLOR_STATUS_TEXT)},
                     {"radius", QString::number(Metric(skin, VSKN_METRIC_CORNER_RADIUS, 3))},
                     {"border", QString::number(Metric(skin, VSKN_METRIC_BORDER_WIDTH, 1))},
                     {"padding", QString::number(Metric(skin, VSKN_METRIC_PADDING, 4))},
                     {"codeFamily", FontFamily(skin, VSKN_FONT_CODE)},
                     {"headerFamily", FontFamily(skin, VSKN_FONT_HEADER)},
                     {"headerWeight", QString::number(header ? header->weight : 700)}});
}

// Starts from the palette passed in, so Qt roles not listed keep their values.
QPalette QtSkinStyler::PaletteFor(const SkinParameters& skin, QPalette palette) {
  const std::pair<QPalette::ColorRole, int> roles[] = {
      {QPalette::Window, VSKN_COLOR_WINDOW},
      {QPalette::WindowText, VSKN_COLOR_TEXT},
      {QPalette::Base, VSKN_COLOR_INPUT_BACKGROUND},
      {QPalette::AlternateBase, VSKN_COLOR_ALTERNATE_ROW},
      {QPalette::Text, VSKN_COLOR_TEXT},
      {QPalette::PlaceholderText, VSKN_COLOR_MUTED_TEXT},
      {QPalette::Button, VSKN_COLOR_BUTTON_FACE},
      {QPalette::ButtonText, VSKN_COLOR_BUTTON_TEXT},
      {QPalette::Highlight, VSKN_COLOR_SELECTION},
      {QPalette::HighlightedText, VSKN_COLOR_SELECTION_TEXT},
      {QPalette::Link, VSKN_COLOR_ACCENT},
      {QPalette::Mid, VSKN_COLOR_BORDER},
      {QPalette::Dark, VSKN_COLOR_GRID},
  };
  // setColor without a group sets every colour group, so the Disabled overrides below must come
  // after it or they would be overwritten.
  for (const auto& [qtRole, role] : roles) palette.setColor(qtRole, Color(skin, role));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, Color(skin, VSKN_COLOR_MUTED_TEXT));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, Color(skin, VSKN_COLOR_MUTED_TEXT));
  palette.setColor(QPalette::Disabled, QPalette::Text, Color(skin, VSKN_COLOR_MUTED_TEXT));
  return palette;
}

void QtSkinStyler::SaveLook() {
  if (saved_) return;  // a second attach keeps the original look to return to
  auto look = std::make_shared<SavedLook>();
  look->styleSheet = window_->styleSheet();
  look->palette = window_->palette();
  look->font = window_->font();
  // Read before ApplySkin sets anything, since setPalette and setFont set these attributes
  // themselves.
  look->paletteWasSet = window_->testAttribute(Qt::WA_SetPalette);
  look->fontWasSet = window_->testAttribute(Qt::WA_SetFont);
  // Only tables that exist at this moment are recorded; tables created later are not restored.
  for (QTableView* table : window_->findChildren<QTableView*>())
    look->rowHeights.emplace_back(table, table->verticalHeader()->defaultSectionSize());
  saved_ = std::move(look);
}

void QtSkinStyler::ApplyRowHeight(const SkinParameters& skin) {
  const auto& rowHeight = skin.metrics[VSKN_METRIC_ROW_HEIGHT];
  if (!rowHeight || *rowHeight < 8) return;  // too small to show a line of text
  for (QTableView* table : window_->findChildren<QTableView*>())
    table->verticalHeader()->setDefaultSectionSize(*rowHeight);
}

void QtSkinStyler::ApplySkin(const SkinParameters& skin) {
  if (!window_) return;
  SaveLook();
  // The property is set before the sheet, so the varombySkin selector matches when the sheet is
  // applied.
  window_->setProperty("varombySkin", true);
  // Built from the saved font and palette, not the current ones, so applying a second skin does
  // not stack on the first.
  window_->setFont(FontFor(skin, VSKN_FONT_UI, saved_->font));
  window_->setPalette(PaletteFor(skin, saved_->palette));
  window_->setStyleSheet(StyleSheetFor(skin));
  // Row height is set last, after the style sheet.
  ApplyRowHeight(skin);
}

void QtSkinStyler::RemoveSkin() {
  if (!saved_) return;
  // The snapshot is moved out first, so saved_ is cleared even when the window is gone and the
  // next ApplySkin takes a fresh snapshot.
  const std::shared_ptr<SavedLook> look = std::move(saved_);
  if (!window_) return;
  // An empty QVariant removes the dynamic property, so the varombySkin selector no longer matches.
  window_->setProperty("varombySkin", QVariant());
  window_->setStyleSheet(look->styleSheet);
  if (look->paletteWasSet)
    window_->setPalette(look->palette);
  else
    window_->setPalette(QPalette());
  if (look->fontWasSet)
    window_->setFont(look->font);
  else
    window_->setFont(QFont());
  // setPalette and setFont mark the attributes as set, so the original flags are written back
  // after those calls.
  window_->setAttribute(Qt::WA_SetPalette, look->paletteWasSet);
  window_->setAttribute(Qt::WA_SetFont, look->fontWasSet);
  // Tables deleted in the meantime hold a null pointer and are skipped.
  for (const auto& [table, height] : look->rowHeights)
    if (table) table->verticalHeader()->setDefaultSectionSize(height);
}

}  // namespace varomby::qt
