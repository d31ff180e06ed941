#pragma once
// The first file's image model read on a second thread while the comparison
// begins: the rows found before the model is ready wait in memory, in order,
// and go on to the row writer once it is, so that reading the model and
// comparing the files overlap.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <span>
#include <vector>

#include "compare/diff_engine.h"
#include "image/image_model.h"

namespace varomby::cli {

// Rows held back while the model is read: runs of at most this many bytes a
// side, up to this many bytes in all; a longer run or a fuller store waits
// for the model.
inline constexpr std::size_t kHeldRunBytes = 4 * 1024;
inline constexpr std::size_t kHeldRowBytes = 4u << 20;

class RowsAwaitingModel final : public DiffSink {
 public:
  // Starts `read` on a second thread (or, when no thread can be started,
  // runs it on the first need). Its model is handed to `install` before any
  // run reaches `rows`.
  RowsAwaitingModel(std::function<ImageModel()> read, std::function<void(ImageModel)> install, DiffSink& rows,
                    std::size_t heldBytes = kHeldRowBytes);
  RowsAwaitingModel(const RowsAwaitingModel&) = delete;
  RowsAwaitingModel& operator=(const RowsAwaitingModel&) = delete;
  ~RowsAwaitingModel() override;  // waits for the reading thread

  bool OnRun(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override;
  bool OnProgress(std::uint64_t done) override { return rows_.OnProgress(done); }
  bool TakesRunPieces() const override { return rows_.TakesRunPieces(); }
  bool OnRunPiece(std::uint64_t runOffset, std::span<const std::uint8_t> first,
                  std::span<const std::uint8_t> second) override;
  bool OnRunEnd(std::uint64_t runOffset, std::uint64_t length) override;

  // Waits for the model and passes on the rows still held: call once the
  // comparison ends. False when the row writer asked to stop.
  bool Finish() { return Release(); }

 private:
  bool ModelReady() const;
  // Installs the model (waiting for it) and passes on the held rows, once.
  bool Release();

  std::future<ImageModel> reading_;
  std::function<void(ImageModel)> install_;
  DiffSink& rows_;
  std::size_t heldBytes_;
  bool released_ = false;
  // Each held run as the distance from the end of the run before it and its
  // length (both in 7-bit groups, low first), then the first side's bytes,
  // then the second's: a one-byte run takes a few bytes.
  std::vector<std::uint8_t> held_;
  std::uint64_t heldEnd_ = 0;  // the end of the last run held
};

}  // namespace varomby::cli
