#include "app/qt_environment.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLibraryInfo>
#include <QTranslator>
#include <cstdlib>
#include <string>

namespace varomby::app {
namespace {

// A folder that only its owner, this user, can enter: an existing one is
// taken only when it is such a folder, never a link or another's.
bool IsPrivateFolder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 0777) == 0700;
}

std::string UserName() {
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry != nullptr && entry->pw_name != nullptr && entry->pw_name[0] != '\0') return entry->pw_name;
  return std::to_string(::geteuid());
}

std::string TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
}

}  // namespace

void PrepareRuntimeDirectory() {
  const char* set = std::getenv("XDG_RUNTIME_DIR");
  if (set != nullptr && set[0] != '\0') return;
  std::string folder = TemporaryFolder();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folder += "/runtime-" + UserName();
  if (::mkdir(folder.c_str(), 0700) == 0) ::chmod(folder.c_str(), 0700);  // whatever the umask
  if (IsPrivateFolder(folder)) ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

QTranslator* InstallChineseQtTexts(QCoreApplication& app) {
  auto* translator = new QTranslator(&app);
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

}  // namespace varomby::app
