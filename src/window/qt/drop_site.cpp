/*
 * Watches one registered widget through a Qt event filter and turns file drops on it into the
 * files-dropped callback. Register installs the filter and enables drops; Revoke undoes both. Drag
 * enter and move events are accepted as copies when they carry URLs or text. The drop itself is
 * converted by DroppedFilesText and then ignored.
 */
#include "window/qt/drop_site.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "window/qt/ansi_text_qt.h"

namespace varomby::qt {
namespace {

bool CarriesFilesOrText(const QMimeData* data) { return data != nullptr && (data->hasUrls() || data->hasText()); }

}  // namespace

DropSite::DropSite(FilesDropped onFilesDropped, QObject* parent)
    : QObject(parent), onFilesDropped_(std::move(onFilesDropped)) {}

bool DropSite::Register(QWidget& control) {
  // A second Register fails until Revoke clears control_, so each site filters a single widget at
  // a time.
  if (control_ != nullptr) return false;
  control_ = &control;
  control.installEventFilter(this);
  control.setAcceptDrops(true);
  return true;
}

void DropSite::Revoke() {
  if (control_ == nullptr) return;
  control_->removeEventFilter(this);
  control_->setAcceptDrops(false);
  control_ = nullptr;
}

AnsiText DropSite::DroppedFilesText(const QMimeData& data) {
  AnsiText text;
  for (const QUrl& url : data.urls()) {
    // Non-local URLs are skipped. A local file dropped together with a web link gives just that
    // file's path and CR LF.
    if (!url.isLocalFile()) continue;
    text += PathToAnsi(url.toLocalFile());
    text += "\r\n";
  }
  return text;
}

bool DropSite::eventFilter(QObject* watched, QEvent* event) {
  // Events for any other object pass through untouched.
  if (watched != control_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDropEvent*>(event);
      if (CarriesFilesOrText(drag->mimeData())) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->ignore();
      }
      // Returning true consumes the drag event, so the widget's own drag handling never runs.
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const AnsiText files = drop->mimeData() != nullptr ? DroppedFilesText(*drop->mimeData()) : AnsiText{};
      // The drop is ignored with IgnoreAction, so the source sees nothing done. A drop with no
      // local files, such as plain text, calls nothing.
      drop->setDropAction(Qt::IgnoreAction);
      drop->ignore();
      if (!files.empty() && onFilesDropped_) onFilesDropped_(files);
      return true;
    }
    default: return false;
  }
}

}  // namespace varomby::qt
