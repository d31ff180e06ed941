// The program's window as a user drives it: clicks on the buttons and the
// list, drops onto the path boxes, dialogs and message boxes answered here.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "app/application.h"
#include "support/golden.h"
#include "support/program_output.h"
#include "support/temp_dir.h"
#include "window/qt/ansi_text_qt.h"
#include "window/qt/result_list_model.h"
#include "window/qt/result_list_view.h"

namespace varomby {
namespace {

using app::Application;
using qt::MessageRequest;
using testing::TempDir;

using testing::ReadWholeFile;

// Files with `rows` runs: every other byte differs.
std::pair<std::string, std::string> AlternatingPair(const TempDir& dir, std::size_t rows) {
  // For rows = 3, first is "aaaaaa" and second is "bababa". Only the even offsets differ, so each
  // differing byte is its own one-byte run and the pair gives exactly `rows` runs.
  const std::string first(rows * 2, 'a');
  std::string second = first;
  for (std::size_t i = 0; i < rows; ++i) second[i * 2] = 'b';
  return {dir.Write("many1.bin", first), dir.Write("many2.bin", second)};
}

// Start builds the Application with the given paths and skin hooks. It replaces message boxes and
// file dialogs with recorders before the window is shown, then waits until the window is exposed.
// TearDown destroys the program before the fixture's other members.
class WindowTest : public ::testing::Test {
 protected:
  void Start(std::vector<AnsiText> paths = {}, app::SkinHooks skin = {}) {
    program_ = std::make_unique<Application>(std::move(paths), std::move(skin));
    // Messages are recorded instead of shown, so a test can check their text, title and icon
    // without a modal loop stopping it.
    Window().SetMessagePresenter([this](const MessageRequest& request) { messages_.push_back(request); });
    // Each dialog's state is kept and answered with dialogAnswer_; an empty optional answers as a
    // cancelled dialog.
    Window().SetFileDialogRunner([this](const FileDialogState& state) -> std::optional<QString> {
      dialogsSeen_.push_back(state);
      return dialogAnswer_;
    });
    program_->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
  }
  void TearDown() override { program_.reset(); }

  qt::MainWindow& Window() { return program_->Window(); }
  template <typename T>
  T* Find(const char* utf8Name) {
    // Controls are looked up by their object names, which are given as UTF-8 text.
    return Window().findChild<T*>(QString::fromUtf8(utf8Name));
  }
  QWidget* ListViewport() { return Window().ListView().viewport(); }
  // The centre of a row's first cell, in viewport coordinates, used as the spot to click that row.
  QPoint RowPoint(int row) { return Window().ListView().visualRect(Window().ListModel().index(row, 0)).center(); }
  // A point 5 pixels above the bottom of the viewport. It lies below the last row for the two-row
  // lists these tests click on.
  QPoint EmptyListPoint() { return {20, ListViewport()->height() - 5}; }

  void ClickCompare() { QTest::mouseClick(Find<QPushButton>("按钮_对比"), Qt::LeftButton); }
  void Compare(const std::string& first, const std::string& second) {
    Window().SetText(Control::kPathBox1, first);
    Window().SetText(Control::kPathBox2, second);
    ClickCompare();
    // processEvents lets the drawn model catch up with the rows appended during the run.
    QApplication::processEvents();
  }

  std::unique_ptr<Application> program_;
  std::vector<MessageRequest> messages_;
  std::vector<FileDialogState> dialogsSeen_;
  std::optional<QString> dialogAnswer_;
  TempDir dir_;
};

// One line per named control and per status bar part: its class, name and
// place in the window, its text and the properties a user notices; then the
// list's columns. Kept as a golden file, so the layout is reviewed as a whole.
QString WidgetTreeDump(qt::MainWindow& window) {
  QString dump;
  // Gives a widget's rectangle in window coordinates as "(x,y wxh)".
  const auto place = [&window](const QWidget* widget) {
    const QRect r(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
  };
  dump += QStringLiteral("window %1x%2 \"%3\"\n").arg(window.width()).arg(window.height()).arg(window.windowTitle());
  for (const QWidget* widget : window.findChildren<QWidget*>()) {
    const QString name = widget->objectName();
    // Unnamed widgets and Qt's internal ones (names starting with "qt_") are skipped, so only the
    // program's named controls reach the golden file.
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
    QString line =
        QStringLiteral("%1 %2 %3").arg(QLatin1String(widget->metaObject()->className()), name, place(widget));
    // Only the properties a user notices are added: the text of labels and buttons, read-only
    // boxes, and edits that wrap.
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      line += QStringLiteral(" text=\"%1\"").arg(label->text());
    } else if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
      line += QStringLiteral(" text=\"%1\"").arg(button->text());
    } else if (const auto* box = qobject_cast<const QLineEdit*>(widget)) {
      line += box->isReadOnly() ? QStringLiteral(" read-only") : QString();
    } else if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) {
      line += edit->isReadOnly() ? QStringLiteral(" read-only") : QString();
      line += edit->lineWrapMode() == QPlainTextEdit::WidgetWidth ? QStringLiteral(" wraps") : QString();
    }
    dump += line + QLatin1Char('\n');
    // The status bar's parts are its direct child labels. Each is listed, indented, under the
    // bar's own line.
    if (const auto* status = qobject_cast<const QStatusBar*>(widget)) {
      for (const QLabel* part : status->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        dump += QStringLiteral("  part %1 text=\"%2\"\n").arg(place(part), part->text());
    }
  }
  const QAbstractItemModel& model = *window.ListView().model();
  // The column widths come from the header's section sizes and the titles from the model's header
  // data, so a change in either one shows in the golden file.
  for (int column = 0; column < model.columnCount(); ++column) {
    dump += QStringLiteral("column %1 width %2 \"%3\"\n")
                .arg(column)
                .arg(window.ListView().horizontalHeader()->sectionSize(column))
                .arg(model.headerData(column, Qt::Horizontal).toString());
  }
  return dump;
}

// Checks the window title and the whole layout against the golden file. Then it checks that the
// size is fixed, that each control is visible, enabled and inside the window without overlaps, and
// the settings of the list and status bar.
TEST_F(WindowTest, OpensWithTheDescribedWindowAndControls) {
  Start();
  qt::MainWindow& window = Window();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Varomby Ver:1.3 加入汇编代码识别  By：Quelwin"));
  testing::ExpectMatchesGolden(std::filesystem::path(VAROMBY_GOLDEN_DIR) / "window_tree.txt",
                               WidgetTreeDump(window).toStdString());

  // The window keeps its size: it cannot be resized or maximised.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  const QSize opened = window.size();
  // Asking for twice the size must leave the window as it was, because its minimum and maximum
  // sizes are equal.
  window.resize(opened * 2);
  QApplication::processEvents();
  EXPECT_EQ(window.size(), opened);

  // Every control is enabled, inside the window and uncovered by any other.
  const char* names[] = {"标签1",      "编辑框_路径1", "按钮_打开1", "标签2", "编辑框_路径2",  "按钮_打开2",
                         "超级列表框", "编辑框1",      "编辑框2",    "标签3", "按钮_写出日志", "按钮_对比"};
  // Each control's rectangle is checked against every control placed before it, so any overlapping
  // pair fails once and names the other control.
  std::vector<std::pair<const char*, QRect>> places;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    QWidget* widget = Find<QWidget>(name);
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_TRUE(widget->isEnabled());
    const QRect place(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    EXPECT_TRUE(window.rect().contains(place));
    for (const auto& [other, otherPlace] : places) EXPECT_FALSE(place.intersects(otherPlace)) << other;
    places.emplace_back(name, place);
    // Checks that depend on the control's class: the background colour of labels, that no button
    // is a default button, that boxes start empty, and that the text edits never show a vertical
    // scroll bar.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(label->palette().color(QPalette::Window), QColor(225, 222, 213));
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      EXPECT_FALSE(button->isDefault() || button->autoDefault());  // Enter in a box clicks nothing
    } else if (auto* box = qobject_cast<QLineEdit*>(widget)) {
      EXPECT_TRUE(box->text().isEmpty());
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
      EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }
  }

  qt::ResultListView& list = window.ListView();
  EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list.selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_TRUE(list.showGrid());
  EXPECT_FALSE(list.isSortingEnabled());
  EXPECT_FALSE(list.horizontalHeader()->sectionsMovable());
  // -1 means no row is current, which is the state before any comparison.
  EXPECT_EQ(window.ListCurrentRow(), -1);

  // The status bar runs along the window's bottom edge without a size grip;
  // its parts follow each other from the left edge, inside the bar.
  auto* status = Find<QStatusBar>("状态条");
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(status->isSizeGripEnabled());
  EXPECT_EQ(status->geometry().bottom(), window.height() - 1);
  EXPECT_EQ(status->width(), window.width());
  const QList<QLabel*> parts = status->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(parts.size(), 3);
  // `left` adds up the widths of the parts, so each part must start exactly where the one before
  // it ended.
  int left = 0;
  for (const QLabel* part : parts) {
    EXPECT_EQ(part->x(), left);
    left += part->width();
  }
  EXPECT_LE(left, status->width());
}

TEST_F(WindowTest, CompareButtonFillsTheListAndTheStatusBar) {
  // "ABCD" and "AXCY" differ at 1-based positions 2 and 4. That gives two one-byte rows. Row 0
  // reads 00000002, "No PE", hex 42 and 58, and the characters B and X.
  Start({dir_.Write("a.txt", "ABCD"), dir_.Write("b.txt", "AXCY")});
  ClickCompare();
  qt::MainWindow& window = Window();
  ASSERT_EQ(window.ListRowCount(), 2);
  const AnsiText first[] = {"00000002", "No PE", "42", "58", "B", "X"};
  for (int column = 0; column < 6; ++column) EXPECT_EQ(window.ListGetCell(0, column), first[column]);
  EXPECT_EQ(window.ListGetCell(1, 0), "00000004");
  // A read past the last row, at a negative row or past the sixth column returns empty text.
  EXPECT_EQ(window.ListGetCell(2, 0), "");
  EXPECT_EQ(window.ListGetCell(-1, 0), "");
  EXPECT_EQ(window.ListGetCell(0, 6), "");
  QApplication::processEvents();
  // ListRowCount counts the rows appended so far, but the model's rowCount only catches up once
  // events have been processed.
  EXPECT_EQ(window.ListModel().rowCount(), 2);  // drawn rows caught up
  EXPECT_EQ(window.ListModel().index(1, 2).data().toString(), QStringLiteral("44"));
  const QList<QLabel*> parts = Find<QStatusBar>("状态条")->findChildren<QLabel*>();
  // The done text gives the number of rows and then the total of differing bytes: 2 and 2 here.
  EXPECT_EQ(parts[1]->text(), QStringLiteral("对比完成！！共有：2项不同  长度为：2"));
  EXPECT_TRUE(Find<QPushButton>("按钮_对比")->isEnabled());
  EXPECT_TRUE(messages_.empty());
}

#ifdef VAROMBY_CONTEXT_FIXTURE_DIR
TEST_F(WindowTest, ToolTipsShowTheListedComparisonsMeaningAndListing) {
  // The test patches one byte of a fixture image, so the comparison lists exactly one row.
  const std::string dll = ReadWholeFile(std::string(VAROMBY_CONTEXT_FIXTURE_DIR) + "/patches32.dll");
  std::string patched = dll;
  // Points at the last byte of the 11-byte pattern (its start plus 10). The expected listing below
  // shows how the patched value disassembles.
  const std::size_t jz = dll.find(std::string("\x8D\x76\x00\x8D\x76\x00\x89\xC9\x85\xC9\x74", 11)) + 10;
  ASSERT_LT(jz, dll.size());
  patched[jz] = '\x75';
  Start();
  Compare(dir_.Write("original.dll", dll), dir_.Write("patched.dll", patched));
  ASSERT_EQ(Window().ListRowCount(), 1);
  QApplication::processEvents();
  const auto tip = [this](int column) {
    return Window().ListModel().index(0, column).data(Qt::ToolTipRole).toString().toStdString();
  };
  const std::string address = tip(1);
  // The address tool tip names the section and the symbol plus offset of the row's first byte, one
  // per line.
  EXPECT_NE(address.find("区段：.text\n符号：Patterns+0Ah"), std::string::npos) << address;
  const std::string listing = tip(2);
  // The listing tool tip is preformatted HTML. Its lines starting with "-" and "+" show the first
  // and the second file at the same address.
  EXPECT_TRUE(listing.starts_with("<pre>@@ ")) << listing;
  EXPECT_NE(listing.find("\n- 1000100A  74 35     jz 10001041h\n+ 1000100A  75 35     jnz 10001041h\n"),
            std::string::npos)
      << listing;

  // A refused comparison leaves the list, and so its tool tips, as they were.
  Compare(dir_.Write("short.dll", "MZ"), dir_.Write("other.dll", "MZ!"));
  // Files of lengths 2 and 3 are refused before the list is cleared, so the tool tip still shows
  // the earlier comparison.
  EXPECT_EQ(tip(2), listing);
}
#endif

TEST_F(WindowTest, RefusedRunsShowOnlyTheirMessage) {
  Start();
  // "ABCD" and "ABCE" differ only in the last byte, which gives one row and a status text kept
  // here to compare against later.
  const std::string same1 = dir_.Write("s1", "ABCD"), same2 = dir_.Write("s2", "ABCE");
  Compare(same1, same2);
  ASSERT_EQ(Window().ListRowCount(), 1);
  const QString status = Find<QStatusBar>("状态条")->findChildren<QLabel*>()[1]->text();

  const std::string missing = (dir_.path() / "missing.bin").string();
  struct Case {
    std::string first, second;
    const char* message;
  };
  // The first case has files of different lengths and expects a fixed message. The second names a
  // missing file, so its expected message is built from the missing path.
  const Case cases[] = {
      {same1, dir_.Write("longer", "ABCDE"), "两文件长度不同，不存在可比性！！！"},
      {missing, same2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    messages_.clear();
    Compare(c.first, c.second);
    ASSERT_EQ(messages_.size(), 1u);
    const QString expected = c.message != nullptr ? QString::fromUtf8(c.message)
                                                  : QStringLiteral("无法打开文件：") + QString::fromStdString(missing);
    EXPECT_EQ(messages_[0].text, expected);
    EXPECT_EQ(messages_[0].title, QStringLiteral("错误："));
    EXPECT_EQ(messages_[0].icon, MessageIcon::kError);
    // A refused run must not clear the list, change the status text or leave the compare button
    // disabled.
    EXPECT_EQ(Window().ListRowCount(), 1);  // the earlier run's list stays
    EXPECT_EQ(Find<QStatusBar>("状态条")->findChildren<QLabel*>()[1]->text(), status);
    EXPECT_TRUE(Find<QPushButton>("按钮_对比")->isEnabled());
  }
}

TEST_F(WindowTest, LogFileMatchesTheCommandLineOutputAndTheDialogKeepsItsState) {
  // The 14 bytes include a tab, a newline, both kinds of quote, '|', '!' and bytes above 0x7F, so
  // both files test how the log escapes its cells.
  const std::string first = dir_.Write("x1", std::string("MZ\x01\x02\tab\"cd|\x80\xA1", 14));
  const std::string second = dir_.Write("x2", std::string("MZ\x03\x02\nab'cd!\xC4\xE3", 14));
  Start({first, second});
  ClickCompare();
  ASSERT_GE(Window().ListRowCount(), 3);

  const std::string log = (dir_.path() / "result").string();
  dialogAnswer_ = QString::fromStdString(log);
  QTest::mouseClick(Find<QPushButton>("按钮_写出日志"), Qt::LeftButton);
  ASSERT_EQ(dialogsSeen_.size(), 1u);
  EXPECT_EQ(dialogsSeen_[0].kind, FileDialogKind::kSave);
  // The log saved from the window must match, byte for byte, what the command-line program prints
  // for the same two paths.
  EXPECT_EQ(ReadWholeFile(log),
            testing::RunShellCommand(std::string(VAROMBY_CLI_PATH) + " '" + first + "' '" + second + "'").out);

  // The open dialog starts on the log file and keeps the default extension.
  dialogAnswer_.reset();
  // The box is set before the dialog is cancelled, to show that a cancelled dialog leaves it
  // unchanged.
  Window().SetText(Control::kPathBox1, "kept");
  QTest::mouseClick(Find<QPushButton>("按钮_打开1"), Qt::LeftButton);
  ASSERT_EQ(dialogsSeen_.size(), 2u);
  const FileDialogState& open = dialogsSeen_[1];
  EXPECT_EQ(open.kind, FileDialogKind::kOpen);
  EXPECT_EQ(open.fileName, log);
  EXPECT_EQ(open.defaultExtension, "txt");
  EXPECT_EQ(qt::DecodeAnsi(open.title), QStringLiteral("请选择文件："));
  EXPECT_EQ(Window().GetText(Control::kPathBox1), "kept");  // cancelled: box unchanged

  // A picked path that contains a space reaches the second box unchanged, and the first box keeps
  // its text.
  dialogAnswer_ = QStringLiteral("/tmp/picked file");
  QTest::mouseClick(Find<QPushButton>("按钮_打开2"), Qt::LeftButton);
  EXPECT_EQ(Window().GetText(Control::kPathBox2), "/tmp/picked file");
  EXPECT_EQ(Window().GetText(Control::kPathBox1), "kept");
}

TEST_F(WindowTest, RightClickCopiesTheRowUnderThePointerOrSeparatorsOnEmptySpace) {
  Start({dir_.Write("a", "ABCD"), dir_.Write("b", "AXCY")});
  ClickCompare();
  QApplication::processEvents();
  QClipboard* clipboard = QGuiApplication::clipboard();

  // A right click makes the row under the pointer current and copies its six cells, joined by '|'.
  QTest::mouseClick(ListViewport(), Qt::RightButton, {}, RowPoint(1));
  EXPECT_EQ(Window().ListCurrentRow(), 1);
  EXPECT_EQ(clipboard->text(), QStringLiteral("00000004|No PE|44|59|D|Y"));

  QTest::mouseClick(ListViewport(), Qt::RightButton, {}, EmptyListPoint());
  EXPECT_EQ(Window().ListCurrentRow(), -1);
  // On empty space, no row stays current and the copied text is six empty cells, so five
  // separators.
  EXPECT_EQ(clipboard->text(), QStringLiteral("|||||"));
}

// Counts leftClicked emissions. Only the first click of a double click counts, and so does a click
// on empty list space; key presses and clicks on the header do not count.
TEST_F(WindowTest, OnlyFirstClicksInTheListRunTheLeftClickHandler) {
  int leftClicks = 0;
  Start({dir_.Write("a", "ABCD"), dir_.Write("b", "AXCY")});
  ClickCompare();
  QApplication::processEvents();
  // Count left-click handler runs through the list's own signal.
  QObject::connect(&Window().ListView(), &qt::ResultListView::leftClicked, [&] { ++leftClicks; });

  // A double click: the first click, then the double-click event.
  QTest::mouseClick(ListViewport(), Qt::LeftButton, {}, RowPoint(0));
  QTest::mouseDClick(ListViewport(), Qt::LeftButton, {}, RowPoint(0));
  // The double-click event adds nothing to the count, so it stays at the one click before it.
  EXPECT_EQ(leftClicks, 1);
  EXPECT_EQ(Window().ListCurrentRow(), 0);

  // The arrow key moves the current row without emitting leftClicked.
  QTest::keyClick(&Window().ListView(), Qt::Key_Down);
  EXPECT_EQ(Window().ListCurrentRow(), 1);
  // A click on the header's viewport is not a click in the list, so the count is unchanged.
  QTest::mouseClick(Window().ListView().horizontalHeader()->viewport(), Qt::LeftButton, {}, {10, 5});
  EXPECT_EQ(leftClicks, 1);

  // A click on empty space does count, and it also clears the current row.
  QTest::mouseClick(ListViewport(), Qt::LeftButton, {}, EmptyListPoint());
  EXPECT_EQ(leftClicks, 2);
  EXPECT_EQ(Window().ListCurrentRow(), -1);
}

TEST_F(WindowTest, DroppedFilesLandInTheBoxTheyWereDroppedOn) {
  Start();
  // Sends a drag-enter and then a drop to the target, and returns whether the enter event was
  // accepted.
  auto drop = [](QWidget* target, QMimeData& data) {
    QDragEnterEvent enter({5, 5}, Qt::CopyAction | Qt::MoveAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    const bool offered = enter.isAccepted();
    QDropEvent dropped({5, 5}, Qt::CopyAction | Qt::MoveAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    EXPECT_FALSE(dropped.isAccepted());  // reported as not done: the source keeps its files
    return offered;
  };
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/tmp/first dropped"), QUrl::fromLocalFile("/tmp/second")});
  // Of the two dropped files, only the first goes into the box it was dropped on; the other box
  // stays empty.
  EXPECT_TRUE(drop(Find<QWidget>("编辑框_路径2"), files));
  EXPECT_EQ(Window().GetText(Control::kPathBox2), "/tmp/first dropped");
  EXPECT_EQ(Window().GetText(Control::kPathBox1), "");

  QMimeData text;
  text.setText(QStringLiteral("/tmp/typed"));
  EXPECT_TRUE(drop(Find<QWidget>("编辑框_路径1"), text));
  // Dropped plain text is offered at the enter event but does not change the box.
  EXPECT_EQ(Window().GetText(Control::kPathBox1), "");

  // Only the two path boxes take drops.
  for (QWidget* widget : Window().findChildren<QWidget*>()) {
    const QString name = widget->objectName();
    if (name == QStringLiteral("编辑框_路径1") || name == QStringLiteral("编辑框_路径2")) continue;
    EXPECT_FALSE(widget->acceptDrops()) << name.toStdString();
  }
}

TEST_F(WindowTest, PathsGivenAtStartFillTheBoxesInOrder) {
  // Exec=varomby %F hands over whatever the user selected: one file fills
  // the first box only, more than two fill the two boxes with the first two.
  struct Case {
    std::vector<AnsiText> paths;
    AnsiText box1, box2;
  };
  const Case cases[] = {
      {{"/tmp/one"}, "/tmp/one", ""},
      {{"/tmp/one", "/tmp/two", "/tmp/three"}, "/tmp/one", "/tmp/two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths.size());
    // The program is rebuilt for each case, because the paths are only handed over when it starts.
    program_.reset();
    Start(c.paths);
    EXPECT_EQ(Window().GetText(Control::kPathBox1), c.box1);
    EXPECT_EQ(Window().GetText(Control::kPathBox2), c.box2);
  }
}

TEST_F(WindowTest, DropSitesAreRegisteredBeforeTheSkinAttachesAndRevokedBeforeItDetaches) {
  std::vector<std::string> calls;
  app::SkinHooks skin;
  // The skin library is loaded before any comparison, while the shared comparison state is still
  // empty.
  skin.loadSkinLibrary = [&](app::AppGlobals& globals) {
    calls.push_back("load");
    EXPECT_FALSE(globals.comparison.HasAddresses());  // no comparison yet
    EXPECT_TRUE(globals.comparison.first.Sections().empty());
  };
  skin.attach = [&](app::AppGlobals&, qt::MainWindow& window) {
    // Records whether the path box already takes drops when the skin attaches.
    calls.push_back(window.ControlWidget(Control::kPathBox1)->acceptDrops() ? "attach after drops" : "attach");
  };
  skin.detach = [&](app::AppGlobals&) {
    // Records whether drops were already revoked when the skin detaches.
    calls.push_back(program_->Window().ControlWidget(Control::kPathBox2)->acceptDrops() ? "detach"
                                                                                        : "detach after revoke");
  };
  Start({}, skin);
  // The window is closed twice, but the expected calls show the skin detaching only once.
  program_->Window().close();
  program_->Window().close();
  program_.reset();
  EXPECT_EQ(calls, (std::vector<std::string>{"load", "attach after drops", "detach after revoke"}));
}

TEST_F(WindowTest, ARightClickDuringALongRunCopiesTheRowAlreadyListed) {
  // 300000 one-byte runs keep the run going long enough for the click to arrive while it is still
  // running.
  const auto [first, second] = AlternatingPair(dir_, 300000);
  Start({first, second});
  bool clickedMidRun = false;
  // Polls every millisecond until the first row is listed with all its cells. A compare button
  // that is still disabled then shows the run has not finished.
  std::function<void()> clickWhenRowsShow = [&] {
    // A row is listed before its cells are filled, and the run may pump events between two cells:
    // wait for the first row's last cell so that the copy has the whole row to take.
    const auto& model = Window().ListModel();
    if (model.rowCount() == 0 || model.Cell(0, 5).empty()) {
      return QTimer::singleShot(1, clickWhenRowsShow);
    }
    clickedMidRun = !Find<QPushButton>("按钮_对比")->isEnabled();
    QTest::mouseClick(ListViewport(), Qt::RightButton, {}, RowPoint(0));
  };
  // The timer is queued before ClickCompare. The click runs the comparison and pumps events, so
  // the timer fires during the run.
  QTimer::singleShot(0, clickWhenRowsShow);
  ClickCompare();
  EXPECT_TRUE(clickedMidRun);
  EXPECT_EQ(Window().ListRowCount(), 300000);
  // Row 0 is the byte at position 1: hex 61 against 62, shown as the characters a and b.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("00000001|No PE|61|62|a|b"));
  EXPECT_EQ(Window().ListCurrentRow(), 0);
}

TEST_F(WindowTest, ClosingDuringARunStopsItAndClosesAfterItUnwinds) {
  // 500000 runs keep the run going long enough that the close arrives while rows are still being
  // listed.
  const auto [first, second] = AlternatingPair(dir_, 500000);
  Start({first, second});
  bool closedSignal = false;
  QObject::connect(&Window(), &qt::MainWindow::closed, [&] { closedSignal = true; });
  std::function<void()> closeWhenRowsShow = [&] {
    // Polls until the first row is listed, then asks the window to close in the middle of the run.
    if (Window().ListRowCount() == 0) return QTimer::singleShot(1, closeWhenRowsShow);
    Window().close();
  };
  QTimer::singleShot(0, closeWhenRowsShow);
  ClickCompare();  // returns once the run has stopped

  EXPECT_TRUE(Window().IsClosing());
  // Fewer rows than runs shows that closing stopped the comparison early.
  EXPECT_LT(Window().ListRowCount(), 500000);
  EXPECT_FALSE(Window().isVisible());
  // The closed signal waits until the button's handler has returned, and then it comes through the
  // event loop.
  EXPECT_FALSE(closedSignal);  // not before the handler unwound
  EXPECT_TRUE(QTest::qWaitFor([&] { return closedSignal; }));
  EXPECT_FALSE(Window().ControlWidget(Control::kPathBox1)->acceptDrops());  // destroying event ran
  EXPECT_TRUE(messages_.empty());
}

// The list draws a long cell from only the part of its text that could
// show: at any column width it looks exactly as when drawn from all of it.
TEST(ResultListViewTest, LongCellsLookAsIfDrawnWhole) {
  QString hex;
  // 256 hex bytes, each (i*37)&0xFF. Because 37 is odd, every value from 00 to FF appears exactly
  // once: i = 1 gives 25, i = 7 gives 03.
  for (int i = 0; i < 256; ++i) hex += QStringLiteral("%1 ").arg((i * 37) & 0xFF, 2, 16, QChar('0')).toUpper();
  // Latin letters, middle dots and CJK characters repeated 40 times, so the cell is far wider than
  // any column.
  const QString characters = QString::fromUtf8("MZ\u00B7\u00B7\u4E2D\u6587.text\u00B7").repeated(40);
  QStandardItemModel model(2, 2);
  for (int row = 0; row < 2; ++row) {
    model.setData(model.index(row, 0), row == 0 ? hex : characters);
    model.setData(model.index(row, 1), row == 0 ? characters : hex.left(9));
  }
  // Widths from 0, through one that cuts a cell mid-character, up to one wider than the text.
  for (const int width : {0, 9, 40, 150, 600, 2000}) {
    SCOPED_TRACE(width);
    qt::ResultListView view;
    view.setModel(&model);
    view.resize(2400, 120);
    view.setColumnWidth(0, width);
    view.setColumnWidth(1, 200);
    const QImage shown = view.viewport()->grab().toImage();
    // The standard delegate, parented to the view, draws the whole text of each cell, and that
    // image must match the list's own drawing pixel for pixel.
    view.setItemDelegate(new QStyledItemDelegate(&view));
    EXPECT_EQ(shown, view.viewport()->grab().toImage());
  }
}

}  // namespace
}  // namespace varomby
