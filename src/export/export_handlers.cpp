#include "export/export_handlers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/file_name_text.h"
#include "common/output_file.h"
#include "common/periodic_flush.h"
#include "common/texts.h"
#include "export/row_texts.h"
#include "ui/event_pump.h"
#include "ui/work_checkpoint.h"

namespace varomby {
namespace {

constexpr int kLogColumns = 6;

std::vector<AnsiText> RowCellsOf(const Ui& ui, std::int64_t row, int columns) {
  std::vector<AnsiText> cells;
  cells.reserve(static_cast<std::size_t>(columns > 0 ? columns : 0));
  for (int column = 0; column < columns; ++column) cells.push_back(ui.ListGetCell(row, column));
  return cells;
}

void PrepareSaveDialog(FileDialogState& dialog) {
  dialog.kind = FileDialogKind::Save;
  dialog.filter = texts::kFilterLog;
  dialog.title = texts::kDialogTitleSave;
  dialog.defaultExtension = texts::kDefaultLogExtension;
}

// True when `candidate` is the file at `path`, by name or as the same file.
bool NamesFile(const std::filesystem::path& candidate, const AnsiText& path) {
  if (path.empty()) return false;
  std::error_code error;
  return candidate == std::filesystem::path(path) || std::filesystem::equivalent(candidate, path, error);
}

enum class LogWrite { Written, Failed, Stopped };

// Writes pieces of a file on a worker thread: a write that the system
// holds up (a busy disk) never holds up the window, and the next piece is
// made meanwhile. `whileWaiting` runs every millisecond that a caller
// waits for the worker.
class PieceWriter {
 public:
  PieceWriter(AtomicFileWriter& file, std::function<void()> whileWaiting)
      : file_(file), whileWaiting_(std::move(whileWaiting)) {
    try {
      worker_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to be had: each piece is written when handed over.
    }
  }
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  ~PieceWriter() {
    if (!worker_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

  // Hands over the first `size` bytes of `piece` to be written once the
  // piece before is, and gives back in `piece` a buffer to fill next.
  // False once a write has failed.
  bool Write(std::string& piece, std::size_t size) {
    if (!worker_.joinable()) return written_ = file_.Write(std::string_view(piece.data(), size)) && written_;
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
    if (!written_) return false;
    std::swap(piece, next_);
    if (piece.size() < next_.size()) piece.resize(next_.size());
    nextSize_ = size;
    pending_ = true;
    lock.unlock();
    changed_.notify_all();
    return true;
  }

  // Waits until every piece handed over is written; false once a write
  // has failed.
  bool Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
    return written_;
  }

 private:
  void WaitIdle(std::unique_lock<std::mutex>& lock) {
    while (!changed_.wait_for(lock, std::chrono::milliseconds(1), [this] { return !pending_; })) {
      lock.unlock();
      whileWaiting_();
      lock.lock();
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return pending_ || stopping_; });
      if (!pending_) return;
      lock.unlock();
      const bool written = file_.Write(std::string_view(next_.data(), nextSize_));  // next_ is the worker's meanwhile
      lock.lock();
      written_ = written_ && written;
      pending_ = false;
      changed_.notify_all();
    }
  }

  AtomicFileWriter& file_;
  std::function<void()> whileWaiting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string next_;  // the piece being written while pending_
  std::size_t nextSize_ = 0;
  bool pending_ = false;
  bool written_ = true;
  bool stopping_ = false;
  std::thread worker_;  // started once the rest is ready
};

// Gathers log lines in a reused buffer and hands them to the file in
// pieces of a few hundred kilobytes.
class LogPieces {
 public:
  LogPieces(AtomicFileWriter& file, std::function<void()> whileWaiting)
      : writer_(file, std::move(whileWaiting)), buffer_(kPieceBytes + kSlack, '\0') {}

  // Appends a row's log line: a run's row (`run`) straight from its bytes,
  // any other from its cells. False once a write failed.
  bool AddRow(const Ui& ui, std::int64_t row, const std::optional<ListRun>& run) {
    if (run) {
      char* out = Room(RunLogLineMostSize(run->position, run->address, run->first.size()));
      used_ = static_cast<std::size_t>(WriteRunLogLine(run->position, run->address, run->first, run->second, out) -
                                       buffer_.data());
    } else {
      const std::vector<AnsiText> cells = RowCellsOf(ui, row, kLogColumns);
      const std::vector<std::string_view> views(cells.begin(), cells.end());
      char* out = Room(LogLineSize(views));
      used_ = static_cast<std::size_t>(WriteLogLine(views, out) - buffer_.data());
    }
    return written_ && (used_ < kPieceBytes || WriteOut());
  }

  // Appends part of a line; false once a write failed.
  bool Append(std::string_view part) {
    char* out = Room(part.size());
    used_ = static_cast<std::size_t>(std::copy(part.begin(), part.end(), out) - buffer_.data());
    return written_ && (used_ < kPieceBytes || WriteOut());
  }

  // Hands over the lines gathered; false once a write failed.
  bool WriteOut() {
    written_ = writer_.Write(buffer_, used_) && written_;
    used_ = 0;
    return written_;
  }
  // Waits for every line handed over to be written; false once a write
  // failed.
  bool Finish() { return WriteOut() && writer_.Finish(); }
  bool Empty() const { return used_ == 0; }

 private:
  static constexpr std::size_t kPieceBytes = 256 * 1024;
  static constexpr std::size_t kSlack = 64 * 1024;

  // Room for `bytes` more at the end of the lines gathered.
  char* Room(std::size_t bytes) {
    if (buffer_.size() - used_ < bytes) {
      WriteOut();
      if (buffer_.size() < bytes) buffer_.resize(bytes);
    }
    return buffer_.data() + used_;
  }

  PieceWriter writer_;
  std::string buffer_;
  std::size_t used_ = 0;
  bool written_ = true;
};

// Runs `task` on a worker thread while window events keep running (none
// once the window is closing); its result. Without a thread to be had, it
// runs here.
bool RunBesideEvents(EventPump& pump, std::chrono::steady_clock::duration pumpBudget,
                     const std::function<bool()>& task) {
  std::future<bool> done;
  try {
    done = std::async(std::launch::async, task);
  } catch (const std::system_error&) {
    return task();
  }
  const std::chrono::steady_clock::duration wait =
      std::max<std::chrono::steady_clock::duration>(pumpBudget, std::chrono::milliseconds(1));
  while (done.wait_for(wait) != std::future_status::ready) pump.Checkpoint();
  return done.get();
}

// Writes the rows' log lines to `file` in large pieces, letting window
// events run between them. The compare button stays disabled meanwhile, so
// that no comparison run changes the rows being written.
LogWrite WriteLog(Ui& ui, AtomicFileWriter& file, std::chrono::steady_clock::duration pumpBudget) {
  constexpr std::int64_t kRowsBetweenCheckpoints = 256;
  const bool compareWasEnabled = ui.IsEnabled(Control::CompareButton);
  ui.SetEnabled(Control::CompareButton, false);
  EventPump pump(ui, pumpBudget);
  LogPieces pieces(file, [&pump] { pump.Checkpoint(); });
  // What reaches the file goes on to the disk as the log is made, so that
  // the last flush has little left to wait for.
  PeriodicFlush flushing([&file] { file.FlushSoFar(); });
  bool written = true;
  const std::int64_t rows = ui.ListRowCount();
  for (std::int64_t row = 0; row < rows && written; ++row) {
    const std::optional<ListRun> run = ui.ListGetRun(row);
    if (run && run->first.size() > kCheckpointSliceBytes) {
      // A long run's line is made and written a slice at a time, with
      // window events between: it can be hundreds of megabytes.
      written = WriteRunLogLineInParts(run->position, run->address, run->first, run->second, kCheckpointSliceBytes,
                                       [&](std::string_view part) { return pieces.Append(part) && pump.Checkpoint(); });
      if (pump.Closing()) return LogWrite::Stopped;
      continue;
    }
    written = pieces.AddRow(ui, row, run);
    if ((row % kRowsBetweenCheckpoints == 0 || pieces.Empty()) && !pump.Checkpoint()) return LogWrite::Stopped;
  }
  written = pieces.Finish() && written;
  // A flush under way may take the disk a while: waited for beside events.
  RunBesideEvents(pump, pumpBudget, [&flushing] {
    flushing.Stop();
    return true;
  });
  if (pump.Closing()) return LogWrite::Stopped;
  // Flushing hundreds of megabytes to disk, and replacing an earlier log
  // as large, take the disk seconds: done beside the window's events. A
  // window closed before the flush ends leaves the earlier file as it was.
  written = written && RunBesideEvents(pump, pumpBudget, [&file] { return file.Flush(); });
  if (pump.Closing()) return LogWrite::Stopped;
  written = written && RunBesideEvents(pump, pumpBudget, [&file] { return file.Commit(true); });
  if (pump.Closing()) return LogWrite::Stopped;
  ui.SetEnabled(Control::CompareButton, compareWasEnabled);
  return written ? LogWrite::Written : LogWrite::Failed;
}

}  // namespace

AnsiText ProposedLogPath(const AnsiText& path1, const AnsiText& path2) {
  if (path1.empty() && path2.empty()) return {};
  const std::filesystem::path first(path1);
  const std::string stem = first.stem().string() + "_vs_" + std::filesystem::path(path2).stem().string();
  // By construction the name differs from both inputs' names; a link may
  // still lead to one of them.
  constexpr int kAttempts = 4;
  std::string suffix;
  for (int attempt = 0; attempt < kAttempts; ++attempt, suffix += "_log") {
    std::string name = stem;
    name += suffix;
    name += '.';
    name += texts::kDefaultLogExtension;
    const std::filesystem::path proposal = first.parent_path() / name;
    if (!NamesFile(proposal, path1) && !NamesFile(proposal, path2)) return proposal.string();
  }
  return {};
}

void ExportLog(Ui& ui, std::chrono::steady_clock::duration pumpBudget) {
  PrepareSaveDialog(ui.FileDialog());
  if (ui.ListRowCount() < 1) {
    ui.ShowMessage(texts::kMsgNoRows, MessageIcon::None);
    return;
  }
  // Offer a name of its own, never the last opened file's: confirming the
  // offer must not replace a compared binary with a log.
  ui.FileDialog().fileName = ProposedLogPath(ui.GetText(Control::PathBox1), ui.GetText(Control::PathBox2));
  if (!ui.RunFileDialog()) return;

  const AnsiText path = ui.FileDialog().fileName;
  AtomicFileWriter file(path);
  const LogWrite result = file.Opened() ? WriteLog(ui, file, pumpBudget) : LogWrite::Failed;
  if (result == LogWrite::Stopped) return;  // the window is closing: the earlier file stays
  if (result == LogWrite::Failed) {
    ui.ShowMessage(texts::kMsgLogWriteFailed + FileNameText(path), MessageIcon::Error, texts::kTitleError);
  }
}

void CopyRowToClipboard(Ui& ui) {
  const std::int64_t row = ui.ListCurrentRow();
  ui.SetClipboardText(ClipboardText(RowCellsOf(ui, row, ui.ListColumnCount())));
}

}  // namespace varomby
