/*
 * Builds the fixed-size main window with its controls at fixed positions and exposes them to the
 * core through Control identifiers. Button clicks, list clicks and file drops become window events
 * passed to the installed handlers. A depth count guards these calls, so a close asked for inside
 * a handler waits until the outermost handler returns. Texts cross between the core's code-page
 * bytes and Qt strings through the ansi_text_qt conversions, with paths converted as file names.
 * List operations forward to ResultListModel, whose pending rows are published by a queued signal
 * or by ProcessPendingEvents.
 */
#include "window/qt/main_window.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include "common/texts.h"
#include "window/qt/ansi_text_qt.h"
#include "window/qt/drop_site.h"
#include "window/qt/result_list_model.h"
#include "window/qt/result_list_view.h"

namespace varomby::qt {
namespace {

// Control names, as the window description gives them.
const QString kNameLabel1 = QStringLiteral("标签1");
const QString kNamePathBox1 = QStringLiteral("编辑框_路径1");
const QString kNameOpenButton1 = QStringLiteral("按钮_打开1");
const QString kNameLabel2 = QStringLiteral("标签2");
const QString kNamePathBox2 = QStringLiteral("编辑框_路径2");
const QString kNameOpenButton2 = QStringLiteral("按钮_打开2");
const QString kNameResultList = QStringLiteral("超级列表框");
const QString kNameDisasmBox1 = QStringLiteral("编辑框1");
const QString kNameDisasmBox2 = QStringLiteral("编辑框2");
const QString kNameHelpLabel = QStringLiteral("标签3");
const QString kNameExportLogButton = QStringLiteral("按钮_写出日志");
const QString kNameCompareButton = QStringLiteral("按钮_对比");
const QString kNameStatusBar = QStringLiteral("状态条");

// Holds one width per list column, applied in CreateControls. The array's size ties it to the
// model's column count.
constexpr std::array<int, ResultListModel::kColumns> kColumnWidths = {60, 60, 110, 110, 75, 75};
// Widths of the three status panes, laid left to right; 50 + 345 + 100 = 495 pixels in all.
constexpr std::array<int, 3> kStatusPartWidths = {50, 345, 100};
constexpr int kStatusBarHeight = 22;
const QColor kLabelBackground(225, 222, 213);

// Names a new control and puts it at its fixed place in the client area.
template <typename Widget>
Widget* Placed(Widget* widget, const QString& name, QRect place) {
  // The geometry is absolute in the parent's coordinates. No layout manages these widgets, which
  // is why the window's size is fixed.
  widget->setObjectName(name);
  widget->setGeometry(place);
  return widget;
}

QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, QRect place) {
  auto* label = Placed(new QLabel(text, parent), name, place);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setWordWrap(false);
  label->setAutoFillBackground(true);
  QPalette colours = label->palette();
  colours.setColor(QPalette::Window, kLabelBackground);
  colours.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(colours);
  return label;
}

QLineEdit* MakePathBox(QWidget* parent, const QString& name, QRect place) {
  auto* box = Placed(new QLineEdit(parent), name, place);
  // Read-only, so a path reaches the box only through SetText, never by typing.
  box->setReadOnly(true);
  box->setAcceptDrops(false);  // only a registered drop target takes drops
  return box;
}

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& text, QRect place) {
  auto* button = Placed(new QPushButton(text, parent), name, place);
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

QPlainTextEdit* MakeDisasmBox(QWidget* parent, const QString& name, QRect place) {
  auto* box = Placed(new QPlainTextEdit(parent), name, place);
  // Text wraps at the widget's width and both scroll bars stay off.
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Drops are refused on both the box and its viewport, because a scroll area receives drags on
  // its viewport.
  box->setAcceptDrops(false);
  box->viewport()->setAcceptDrops(false);
  // Tab moves focus instead of inserting a tab character.
  box->setTabChangesFocus(true);
  return box;
}

// Edit boxes separate lines with CR LF; Qt's plain text uses LF.
QString LinesFromAnsi(const AnsiText& text) {
  return DecodeAnsi(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
// Turns every LF into CR LF before encoding, the inverse of LinesFromAnsi. For example, "a\nb"
// encodes as "a\r\nb".
AnsiText LinesToAnsi(QString text) { return EncodeAnsi(text.replace('\n', QStringLiteral("\r\n"))); }

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  // Having no maximize button, together with setFixedSize below, keeps the window at the client
  // size that the fixed control positions are laid out for.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(DecodeAnsi(texts::kCaption));
  setFixedSize(kClientWidth, kClientHeight);
  setAcceptDrops(false);
  // The controls must exist before BindEvents connects to them and before drop sites are created.
  CreateControls();
  CreateStatusBar();
  BindEvents();
}

// The destroying handler also runs when the window is destroyed without a close event. The flag
// limits it to one call in total.
MainWindow::~MainWindow() { RunDestroyingOnce(); }

void MainWindow::CreateControls() {
  label1_ = MakeLabel(this, kNameLabel1, QStringLiteral("对比文件1："), {16, 24, 72, 16});
  pathBox1_ = MakePathBox(this, kNamePathBox1, {88, 21, 340, 20});
  openButton1_ = MakeButton(this, kNameOpenButton1, QStringLiteral("打开"), {435, 19, 64, 24});
  label2_ = MakeLabel(this, kNameLabel2, QStringLiteral("对比文件2："), {16, 55, 72, 16});
  pathBox2_ = MakePathBox(this, kNamePathBox2, {88, 52, 340, 20});
  openButton2_ = MakeButton(this, kNameOpenButton2, QStringLiteral("打开"), {435, 50, 64, 24});

  // The model is parented to the window, and the view reads it. The column widths are applied only
  // after setModel, once the header has sections.
  listModel_ = new ResultListModel(this);
  listView_ = Placed(new ResultListView(this), kNameResultList, {7, 80, 495, 360});
  listView_->setModel(listModel_);
  for (int column = 0; column < ResultListModel::kColumns; ++column) {
    listView_->horizontalHeader()->resizeSection(column, kColumnWidths[static_cast<std::size_t>(column)]);
  }
  // Appended rows reach the view from the event loop in one batch.
  connect(listModel_, &ResultListModel::rowsPending, listModel_, &ResultListModel::Publish, Qt::QueuedConnection);

  disasmBox1_ = MakeDisasmBox(this, kNameDisasmBox1, {7, 442, 228, 59});
  disasmBox2_ = MakeDisasmBox(this, kNameDisasmBox2, {272, 442, 228, 59});
  helpLabel_ = MakeLabel(this, kNameHelpLabel, QStringLiteral("功能介绍： 1.支持文件的拖放  2.右键单击表项复制信息"),
                         {8, 501, 312, 32});
  exportLogButton_ = MakeButton(this, kNameExportLogButton, QStringLiteral("写出日志"), {332, 507, 72, 24});
  compareButton_ = MakeButton(this, kNameCompareButton, QStringLiteral("开始对比"), {416, 507, 72, 24});
}

void MainWindow::CreateStatusBar() {
  statusBar_ = new QStatusBar(this);
  statusBar_->setObjectName(kNameStatusBar);
  statusBar_->setSizeGripEnabled(false);
  // The status bar is placed by hand at the bottom of the client area. Its parts are child labels
  // at fixed x positions, not panes added to the bar, so their widths never change.
  statusBar_->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);
  const std::array<QString, 3> initial = {QStringLiteral("提示："), QString(), QStringLiteral("作者：Quelwin")};
  int left = 0;
  // The loop is bounded by statusParts_, which must match the three entries of initial and
  // kStatusPartWidths.
  for (std::size_t part = 0; part < statusParts_.size(); ++part) {
    auto* label = new QLabel(initial[part], statusBar_);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setGeometry(left, 1, kStatusPartWidths[part], kStatusBarHeight - 2);
    label->setTextFormat(Qt::PlainText);
    left += kStatusPartWidths[part];
    statusParts_[part] = label;
  }
}

void MainWindow::BindEvents() {
  connect(openButton1_, &QPushButton::clicked, this, [this] { Raise(WindowEvent::kOpenButton1Clicked); });
  connect(openButton2_, &QPushButton::clicked, this, [this] { Raise(WindowEvent::kOpenButton2Clicked); });
  connect(compareButton_, &QPushButton::clicked, this, [this] { Raise(WindowEvent::kCompareClicked); });
  connect(exportLogButton_, &QPushButton::clicked, this, [this] { Raise(WindowEvent::kExportLogClicked); });
  connect(listView_, &ResultListView::leftClicked, this, [this] { Raise(WindowEvent::kListLeftClick); });
  connect(listView_, &ResultListView::rightClicked, this, [this] { Raise(WindowEvent::kListRightClick); });
  // Creates one DropSite per target, unregistered. RegisterDropTarget later binds each site to a
  // path box.
  for (DropTarget target : {DropTarget::kTarget1, DropTarget::kTarget2}) {
    dropSites_[target] = new DropSite([this, target](const AnsiText& text) { RaiseFilesDropped(target, text); }, this);
  }
}

template <typename Run>
void MainWindow::RunHandler(Run&& run) {
  if (closing_) return;  // the window is going away: no new handler starts
  // The depth counts nested handlers, such as a handler that pumps events through
  // ProcessPendingEvents and so lets another event's handler start.
  ++handlerDepth_;
  run();
  --handlerDepth_;
  // A close that arrived inside a handler is carried out once the outermost
  // handler has unwound, so no handler outlives its controls.
  if (handlerDepth_ == 0 && closeWhenIdle_) QTimer::singleShot(0, this, [this] { close(); });
}

void MainWindow::Raise(WindowEvent event) {
  RunHandler([&] {
    if (handlers_.onEvent) handlers_.onEvent(event);
  });
}

void MainWindow::RaiseFilesDropped(DropTarget target, const AnsiText& droppedText) {
  RunHandler([&] {
    if (handlers_.onFilesDropped) handlers_.onFilesDropped(target, droppedText);
  });
}

// closing_ is set first, so every event raised from here on is dropped. While a handler is still
// on the stack, the window only hides and refuses the close; RunHandler asks for it again later.
void MainWindow::closeEvent(QCloseEvent* event) {
  closing_ = true;
  if (handlerDepth_ > 0) {
    closeWhenIdle_ = true;
    hide();
    event->ignore();
    return;
  }
  // With no handler running, the destroying handler runs before the close is accepted and closed()
  // is emitted.
  RunDestroyingOnce();
  event->accept();
  emit closed();
}

void MainWindow::RunDestroyingOnce() {
  if (destroyingRan_) return;
  destroyingRan_ = true;
  if (handlers_.onDestroying) handlers_.onDestroying();
}

// Maps each Control to its widget. The trailing nullptr covers values outside the enum, and
// callers treat null as no such control.
QWidget* MainWindow::ControlWidget(Control control) const {
  switch (control) {
    case Control::kLabel1: return label1_;
    case Control::kPathBox1: return pathBox1_;
    case Control::kOpenButton1: return openButton1_;
    case Control::kLabel2: return label2_;
    case Control::kPathBox2: return pathBox2_;
    case Control::kOpenButton2: return openButton2_;
    case Control::kResultList: return listView_;
    case Control::kDisasmBox1: return disasmBox1_;
    case Control::kDisasmBox2: return disasmBox2_;
    case Control::kHelpLabel: return helpLabel_;
    case Control::kExportLogButton: return exportLogButton_;
    case Control::kCompareButton: return compareButton_;
    case Control::kStatusBar: return statusBar_;
  }
  return nullptr;
}

void MainWindow::ApplyStyleSheet(const QString& styleSheet) { setStyleSheet(styleSheet); }

void MainWindow::ApplyWindowPalette(const QPalette& palette) { setPalette(palette); }

void MainWindow::CenterOnScreen() {
  // Centres the frame, title bar included, in the available area of the window's screen, or the
  // primary screen when the window has none yet. With no screen at all, the position is left
  // alone.
  const QScreen* target = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (target == nullptr) return;
  const QRect area = target->availableGeometry();
  QRect frame = frameGeometry();
  frame.moveCenter(area.center());
  move(frame.topLeft());
}

// Path boxes use the file-name conversion and edit boxes turn LF into CR LF. Labels and buttons
// use the code-page encoding. Any other control gives empty text.
AnsiText MainWindow::GetText(Control box) const {
  switch (box) {
    case Control::kPathBox1: return PathToAnsi(pathBox1_->text());
    case Control::kPathBox2: return PathToAnsi(pathBox2_->text());
    case Control::kDisasmBox1: return LinesToAnsi(disasmBox1_->toPlainText());
    case Control::kDisasmBox2: return LinesToAnsi(disasmBox2_->toPlainText());
    default: break;
  }
  if (auto* label = qobject_cast<QLabel*>(ControlWidget(box))) return EncodeAnsi(label->text());
  if (auto* button = qobject_cast<QPushButton*>(ControlWidget(box))) return EncodeAnsi(button->text());
  return {};
}

// Mirrors GetText. A control without text, such as the list or the status bar, is left unchanged.
void MainWindow::SetText(Control box, const AnsiText& text) {
  switch (box) {
    case Control::kPathBox1: return pathBox1_->setText(AnsiToPath(text));
    case Control::kPathBox2: return pathBox2_->setText(AnsiToPath(text));
    case Control::kDisasmBox1: return disasmBox1_->setPlainText(LinesFromAnsi(text));
    case Control::kDisasmBox2: return disasmBox2_->setPlainText(LinesFromAnsi(text));
    default: break;
  }
  if (auto* label = qobject_cast<QLabel*>(ControlWidget(box))) return label->setText(DecodeAnsi(text));
  if (auto* button = qobject_cast<QPushButton*>(ControlWidget(box))) return button->setText(DecodeAnsi(text));
}

void MainWindow::SetEnabled(Control control, bool enabled) {
  if (QWidget* widget = ControlWidget(control)) widget->setEnabled(enabled);
}

bool MainWindow::IsEnabled(Control control) const {
  const QWidget* widget = ControlWidget(control);
  return widget != nullptr && widget->isEnabled();
}

void MainWindow::ListClear() { listModel_->Clear(); }

std::int64_t MainWindow::ListAppendRow() { return listModel_->AppendRow(); }

void MainWindow::ListSetCell(std::int64_t row, int column, const AnsiText& text) {
  listModel_->SetCell(row, column, text);
}

// Forwards the text to the model as an rvalue rather than as a const reference.
void MainWindow::ListTakeCell(std::int64_t row, int column, AnsiText&& text) {
  listModel_->SetCell(row, column, std::move(text));
}

std::int64_t MainWindow::ListAppendFilledRow(std::span<const std::string_view> cells) {
  return listModel_->AppendRow(cells);
}

std::int64_t MainWindow::ListAppendRunRow(std::string_view position, std::string_view address,
                                          std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  return listModel_->AppendRunRow(position, address, first, second);
}

bool MainWindow::ListExtendRunRow(std::int64_t row, std::span<const std::uint8_t> first,
                                  std::span<const std::uint8_t> second) {
  return listModel_->ExtendRunRow(row, first, second);
}

// Gives nullopt for a row that is not a run. A run row's fields are repacked into the UI-level
// ListRun for the log writer.
std::optional<ListRun> MainWindow::ListGetRun(std::int64_t row) const {
  const std::optional<RowStore::Run> run = listModel_->RunAt(row);
  if (!run) return std::nullopt;
  return ListRun{run->position, run->address, run->first, run->second};
}

AnsiText MainWindow::ListGetCell(std::int64_t row, int column) const { return listModel_->Cell(row, column); }

std::int64_t MainWindow::ListRowCount() const { return listModel_->StoredRowCount(); }

int MainWindow::ListColumnCount() const { return ResultListModel::kColumns; }

std::int64_t MainWindow::ListCurrentRow() const { return listView_->SelectedRow(); }

void MainWindow::SetStatusPart(int part, const AnsiText& text) {
  // Part indexes outside 0 to 2 are ignored.
  if (part < 0 || part >= static_cast<int>(statusParts_.size())) return;
  statusParts_[static_cast<std::size_t>(part)]->setText(DecodeAnsi(text));
}

void MainWindow::ShowMessage(const AnsiText& text, MessageIcon icon, const AnsiText& title) {
  // An empty title falls back to the info title. With no presenter installed, the message is
  // dropped.
  const AnsiText& shownTitle = title.empty() ? texts::kTitleInfo : title;
  if (showMessage_) showMessage_({DecodeAnsi(text), DecodeAnsi(shownTitle), icon});
}

bool MainWindow::RunFileDialog() {
  // With no runner, on cancel, or with an empty path, the dialog state's fileName stays as it was
  // and the result is false. Otherwise the choice is stored as file-name bytes for the caller to
  // read back from FileDialog().
  if (!runFileDialog_) return false;
  const std::optional<QString> chosen = runFileDialog_(fileDialog_);
  if (!chosen || chosen->isEmpty()) return false;
  fileDialog_.fileName = PathToAnsi(*chosen);
  return true;
}

void MainWindow::SetClipboardText(const AnsiText& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(DecodeAnsi(text));
}

void MainWindow::ProcessPendingEvents() {
  // Publishes pending rows first so the view shows them. Then it runs all queued events, which may
  // raise nested handlers that RunHandler counts.
  listModel_->Publish();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool MainWindow::RegisterDropTarget(DropTarget target, Control control) {
  // Only line edits can be drop targets. An unknown target, any other control, or a site that is
  // already registered gives false.
  auto* box = qobject_cast<QLineEdit*>(ControlWidget(control));
  auto site = dropSites_.find(target);
  if (box == nullptr || site == dropSites_.end()) return false;
  return site->second->Register(*box);
}

void MainWindow::RevokeDropTarget(DropTarget target, Control) {
  // Unregisters the target's site from whatever box it holds. Revoking a site that is not
  // registered does nothing.
  auto site = dropSites_.find(target);
  if (site != dropSites_.end()) site->second->Revoke();
}

}  // namespace varomby::qt
