#pragma once
// What Qt needs from the machine before and right after it starts: a
// private runtime folder, and its own texts in the window's language.
#include <QCoreApplication>
#include <QTranslator>

namespace varomby::app {

// When XDG_RUNTIME_DIR is not set (a root shell, a session without a login
// manager), sets it to a private folder of the user's under the temporary
// folder, made with mode 0700 when missing, as Qt would choose on its own
// with a warning on every start. A set variable is left alone, as is one
// that no usable folder can be found for (Qt then warns as before).
void PrepareRuntimeDirectory();

// Installs Qt's own zh_CN texts into `app`, so that the standard dialogs
// (file dialogs, message box buttons) speak Chinese like the window's own
// texts. The translator installed, owned by `app`; null, with nothing
// installed, when the texts are not on the machine.
QTranslator* InstallChineseQtTexts(QCoreApplication& app);

}  // namespace varomby::app
