/*
 * Owns a 32-bit machine and the MemoryModule built on it, and runs the skin library's lifecycle
 * through them. Load registers the host library, then maps the skin image, and records how long
 * that took. Attach hands the window to the styler, then runs the skin's attach and records its
 * time. Detach undoes the attach. HooksFor wraps these three calls in lambdas that hold the
 * session by reference.
 */
#include "app/skin_session.h"

#include "memmodule/machine/create_machine.h"
#include "skin_host/skin_attach.h"

namespace varomby::app {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::microseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

}  // namespace

SkinSession::SkinSession(std::span<const std::uint8_t> libraryImage)
    : libraryImage_(libraryImage), machine_(CreateMachine32()) {
  // module_ exists only when machine creation succeeded, so the later methods check one or the
  // other before using both.
  if (machine_) module_ = std::make_unique<MemoryModule>(*machine_);
}

void SkinSession::Load() {
  if (!machine_) return;
  const auto start = Clock::now();
  machine_->AddHostLibrary(host_.Library());
  module_->Load(libraryImage_);  // a failed load leaves the window unskinned
  loadTime_ = Since(start);
}

SkinSession::~SkinSession() = default;  // the library stays mapped; no detach call

bool SkinSession::Loaded() const { return module_ && module_->GetHandle() != 0; }

void SkinSession::Attach(QWidget& window) {
  styler_.SetWindow(&window);
  if (!module_) return;
  const auto start = Clock::now();
  AttachSkin(*module_, *machine_, SkinData(), AnsiText(), 0, 0, 0);
  attachTime_ = Since(start);
}

void SkinSession::Detach() {
  if (module_) DetachSkin(*module_, *machine_);
}

// Each hook keeps a reference to `session`, so the session must outlive the returned hooks.
SkinHooks HooksFor(SkinSession& session) {
  return {[&session](AppGlobals&) { session.Load(); },
          [&session](AppGlobals&, qt::MainWindow& window) { session.Attach(window); },
          [&session](AppGlobals&) { session.Detach(); }};
}

}  // namespace varomby::app
