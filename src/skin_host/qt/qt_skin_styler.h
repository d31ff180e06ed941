#pragma once
// The Qt side of the skin: restyles the main window from the skin that the
// skin library hands to the host library.
#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "skin_host/skin_host_library.h"

namespace varomby::qt {

// Turns a skin into a palette, fonts and a style sheet on one window, and
// puts the window's own look back on remove.
class QtSkinStyler final : public SkinStyler {
 public:
  // The window to restyle; null restyles nothing. Set before attaching.
  void SetWindow(QWidget* window) { window_ = window; }
  bool Skinned() const { return saved_ != nullptr; }

  void ApplySkin(const SkinParameters& skin) override;
  void RemoveSkin() override;

  // The style sheet a skin gives the window (exposed for tests).
  static QString StyleSheetFor(const SkinParameters& skin);
  static QPalette PaletteFor(const SkinParameters& skin, QPalette palette);

 private:
  struct SavedLook;
  void SaveLook();
  void ApplyRowHeight(const SkinParameters& skin);

  QPointer<QWidget> window_;
  std::shared_ptr<SavedLook> saved_;
};

}  // namespace varomby::qt
