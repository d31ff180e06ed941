// The window restyled by the skin library through the host library, and
// its own look back after detach (offscreen).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include "app/skin_session.h"

namespace varomby {
namespace {

// A widget's style sheet, two palette colours and font family; the defaulted == compares all four
// at once.
struct Look {
  QString styleSheet;
  QColor highlight;
  QColor buttonText;
  QString family;
  bool operator==(const Look&) const = default;
};

// Reads the look back from the widget itself, so it shows whatever the skin applied.
Look LookOf(const QWidget& widget) {
  return {widget.styleSheet(), widget.palette().color(QPalette::Highlight),
          widget.palette().color(QPalette::ButtonText), widget.font().family()};
}

class SkinWindowTest : public ::testing::Test {
 protected:
  // A button, line edit, 3-by-3 table and status bar give the skin several widget kinds to style;
  // only the button is kept for checks on a child.
  SkinWindowTest() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(button = new QPushButton(QStringLiteral("go")));
    layout->addWidget(new QLineEdit);
    auto* table = new QTableView;
    table->setModel(new QStandardItemModel(3, 3, table));
    layout->addWidget(table);
    layout->addWidget(new QStatusBar);
    window.resize(300, 300);
  }

  QWidget window;
  QPushButton* button = nullptr;
};

// The window's own sheet is set before attach, and after detach both the window and the button
// must match their earlier looks, so the skin must restore that sheet and not just clear it.
TEST_F(SkinWindowTest, AttachStylesTheWindowAndDetachRestoresItsOwnLook) {
  window.setStyleSheet(QStringLiteral("QLabel { color: red; }"));  // the window's own sheet survives
  const Look own = LookOf(window);
  const Look ownButton = LookOf(*button);
  app::SkinSession skin;
  skin.Load();
  ASSERT_TRUE(skin.Loaded());

  skin.Attach(window);
  ASSERT_TRUE(skin.Skinned());
  EXPECT_NE(LookOf(window), own);
  EXPECT_EQ(window.palette().color(QPalette::Highlight), QColor(0x2F, 0x6F, 0x68));
  EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor(0xE6, 0xE9, 0xEF)) << "children are styled too";
  EXPECT_EQ(window.font().family(), QStringLiteral("Noto Sans CJK SC"));
  EXPECT_TRUE(window.styleSheet().contains(QStringLiteral("QPushButton:hover")));
  EXPECT_TRUE(window.styleSheet().contains(QStringLiteral("#3fb6a8"))) << "the accent colour is used";

  skin.Detach();
  EXPECT_FALSE(skin.Skinned());
  EXPECT_EQ(LookOf(window), own);
  EXPECT_EQ(LookOf(*button), ownButton);
}

// Detach on a session that loaded but never attached must leave the look unchanged.
TEST_F(SkinWindowTest, DetachWithoutAttachChangesNothing) {
  const Look own = LookOf(window);
  app::SkinSession skin;
  skin.Load();
  skin.Detach();
  EXPECT_EQ(LookOf(window), own);
}

// Constructing the application with HooksFor(skin) attaches the skin when the window is created;
// closing the window detaches it and leaves the sheet empty.
TEST(SkinStartUpTest, WindowOpensSkinnedAndClosesUnskinned) {
  app::SkinSession skin;
  app::Application program({}, app::HooksFor(skin));
  EXPECT_TRUE(skin.Loaded());
  EXPECT_TRUE(skin.Skinned()) << "the created event attaches the skin";
  EXPECT_FALSE(program.Window().styleSheet().isEmpty());
  program.Window().close();
  EXPECT_FALSE(skin.Skinned()) << "the destroying event detaches it";
  EXPECT_TRUE(program.Window().styleSheet().isEmpty());
}

TEST(SkinStartUpTest, UnloadableLibraryLeavesTheWindowUnskinned) {
  // Four bytes that begin with the DOS signature but stop there, so the load fails and nothing is
  // attached.
  static const std::uint8_t kNotAnImage[] = {'M', 'Z', 0, 0};
  app::SkinSession skin(kNotAnImage);
  app::Application program({}, app::HooksFor(skin));
  EXPECT_FALSE(skin.Loaded());
  EXPECT_FALSE(skin.Skinned());
  EXPECT_TRUE(program.Window().styleSheet().isEmpty());
  program.Window().close();
  EXPECT_FALSE(skin.Skinned());
}

TEST(SkinStyleSheetTest, MissingRolesFallBackToACompleteSheet) {
  // Even with every role missing, the sheet must contain no "%{" placeholder.
  const QString sheet = qt::QtSkinStyler::StyleSheetFor(SkinParameters{});
  EXPECT_FALSE(sheet.contains(QStringLiteral("%{"))) << "every placeholder is filled";
}

}  // namespace
}  // namespace varomby
