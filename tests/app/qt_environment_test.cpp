/*
 * Tests the Qt start-up helpers: PrepareRuntimeDirectory, which supplies XDG_RUNTIME_DIR when it
 * is unset, and InstallChineseQtTexts, which gives Qt's standard buttons Chinese texts.
 * ScopedVariable sets or clears one environment variable and restores its old state when it is
 * destroyed, so each test can point TMPDIR at its own temporary folder. RuntimeLocationWarnings
 * collects what Qt logs while it looks up its runtime location, and the tests use it to tell
 * whether a prepared folder satisfies Qt.
 */
#include "app/qt_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLibraryInfo>
#include <QPushButton>
#include <QStandardPaths>
#include <QTranslator>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace varomby::app {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  // The old value is copied into a string before setenv runs, because the pointer getenv returned
  // may not stay valid after the change. A null `value` unsets the variable.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts the saved value back, or unsets the variable if it had no value before.
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copying is deleted, so the same variable is never restored twice.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the caller's pointer is kept, so the name string must outlive the object; the string
  // literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

// What Qt warns while it looks up its runtime folder.
QString RuntimeLocationWarnings() {
  // The handler is a captureless lambda, because only that converts to a QtMessageHandler. So it
  // appends to this static instead of a local, and the static is cleared on each call.
  static QString warnings;
  warnings.clear();
  // The previous handler is installed again right after the one lookup, so later messages are not
  // caught here.
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& message) { warnings += message + '\n'; });
  QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  qInstallMessageHandler(previous);
  return warnings;
}

TEST(QtEnvironmentTest, AMissingRuntimeFolderVariableGetsAPrivateFolderAndNoWarning) {
  testing::TempDir dir;
  const ScopedVariable tmp("TMPDIR", dir.path().c_str());
  const ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
  // Shows first that Qt does warn without the variable, so the empty result at the end proves the
  // preparation removed the cause.
  EXPECT_FALSE(RuntimeLocationWarnings().isEmpty()) << "Qt warns without the variable";

  ::unsetenv("XDG_RUNTIME_DIR");
  // The chosen folder must sit directly inside TMPDIR, and only its owner may read, write or enter
  // it (mode 0700).
  PrepareRuntimeDirectory();
  const char* chosen = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(std::filesystem::path(chosen).parent_path(), dir.path());
  struct stat info {};
  ASSERT_EQ(::stat(chosen, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(RuntimeLocationWarnings().toStdString(), "");
}

TEST(QtEnvironmentTest, ASetVariableOrAFolderOpenToOthersIsLeftAlone) {
  testing::TempDir dir;
  const ScopedVariable tmp("TMPDIR", dir.path().c_str());
  {
    // A variable that is already set is kept as it is, even when its path does not exist.
    const ScopedVariable runtime("XDG_RUNTIME_DIR", "/somewhere/else");
    PrepareRuntimeDirectory();
    EXPECT_STREQ(std::getenv("XDG_RUNTIME_DIR"), "/somewhere/else");
  }
  const ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
  // A folder of the expected name that others may enter is not taken.
  PrepareRuntimeDirectory();
  const char* first = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(first, nullptr);
  const std::string taken = first;
  ::unsetenv("XDG_RUNTIME_DIR");
  // Opening the folder to others (0755) makes the next call refuse it and leave the variable
  // unset.
  ASSERT_EQ(::chmod(taken.c_str(), 0755), 0);
  PrepareRuntimeDirectory();
  EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
}

TEST(QtEnvironmentTest, StandardDialogButtonsSpeakChinese) {
  QTranslator* installed = InstallChineseQtTexts(*QCoreApplication::instance());
  // Without Qt's zh_CN translations the test is skipped, except under CI, where a missing
  // translator is a failure.
  if (installed == nullptr && std::getenv("CI") == nullptr) GTEST_SKIP() << "Qt's zh_CN texts are not installed";
  ASSERT_NE(installed, nullptr) << "qtbase_zh_CN in "
                                << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text().toStdString(), "确定");
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().toStdString(), "取消");
  // Removing the translator and then deleting it gives later tests in the same process Qt's
  // default button texts.
  QCoreApplication::removeTranslator(installed);  // the other tests see Qt's own texts
  delete installed;
}

}  // namespace
}  // namespace varomby::app
