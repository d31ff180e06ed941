#include "app/application.h"

#include <iterator>

#include "window/event_table.h"
#include "window/file_selection.h"
#include "window/qt/result_list_model.h"
#include "window/qt/row_tooltips_qt.h"

namespace varomby::app {

Application::Application(std::vector<AnsiText> paths, SkinHooks skin) : skin_(std::move(skin)) {
  if (skin_.loadSkinLibrary) skin_.loadSkinLibrary(globals_);

  window_ = std::make_unique<qt::MainWindow>();
  qt::MainWindow& window = *window_;
  // The handlers hold the window itself: they may run while it is being
  // destroyed, when window_ no longer points at it.
  window.SetHandlers({
      [this, &window](WindowEvent event) { DispatchWindowEvent(event, window, globals_.comparison); },
      [&window](DropTarget target, const AnsiText& text) { DispatchFilesDropped(target, window, text); },
      [this, &window] { MainWindowDestroying(window); },
  });
  // Tool tips over a row's address and bytes, from the comparison that listed it.
  window.ListModel().SetTooltipProvider([this](const RowCells& cells, int column) {
    const ComparisonState& state = globals_.comparison;
    const qt::TooltipComparison comparison{state.HasAddresses() ? &state.first : nullptr, state.path1, state.path2,
                                           state.length};
    return qt::RowTooltip(comparison, cells, column);
  });
  MainWindowCreated(window);

  // Paths from the command line fill the boxes in order, as if each had
  // been dropped onto its box.
  const Control boxes[] = {Control::kPathBox1, Control::kPathBox2};
  for (std::size_t i = 0; i < paths.size() && i < std::size(boxes); ++i) AcceptDroppedFile(window, boxes[i], paths[i]);
}

Application::~Application() { window_.reset(); }

void Application::Show() {
  window_->CenterOnScreen();
  window_->show();
}

void Application::MainWindowCreated(qt::MainWindow& window) {
  RegisterDropTargets(window);
  if (skin_.attach) skin_.attach(globals_, window);
}

void Application::MainWindowDestroying(qt::MainWindow& window) {
  RevokeDropTargets(window);
  if (skin_.detach) skin_.detach(globals_);
}

}  // namespace varomby::app
