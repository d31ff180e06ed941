#include "window/log_lines.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/background_writer.h"
#include "common/work_checkpoint.h"
#include "log/row_texts.h"

namespace varomby {
namespace {

constexpr int kLogColumns = 6;

// Shares the rows out among formatting threads in chunks, numbered as they
// are taken, and lets each chunk's lines reach the file only in its
// number's turn, so that the file holds the lines in row order.
class LogMaker {
 public:
  LogMaker(const Ui& ui, std::int64_t rows, AtomicFileWriter& file, const std::atomic<bool>& stopRequested)
      : ui_(ui),
        rows_(rows),
        stopRequested_(stopRequested),
        writer_([&file](std::string_view bytes) { return file.Write(bytes); }) {}

  // One formatting thread's work: chunks until none is left or the work
  // stops.
  void Format() {
    try {
      std::string buffer(kBufferBytes, '\0');
      Chunk chunk;
      while (Claim(chunk)) {
        if (!FormatChunk(chunk, buffer)) return Abandon();
      }
    } catch (const std::bad_alloc&) {
      Fail();
    }
  }

  // Once every thread's Format has returned: how the write went.
  LogWrite Finish() {
    const bool written = writer_.Finish() && !failed_.load();
    if (!written) return LogWrite::kFailed;
    return stopping_.load() || stopRequested_.load() ? LogWrite::kStopped : LogWrite::kWritten;
  }

 private:
  // A chunk's lines make about a piece; a chunk ends early in a piece of
  // its own once its lines make twice as much.
  static constexpr std::size_t kPieceBytes = 256 * 1024;
  static constexpr std::size_t kBufferBytes = 2 * kPieceBytes + 64 * 1024;
  static constexpr std::int64_t kFewestRows = 16;
  static constexpr std::int64_t kMostRows = 16384;
  static constexpr std::int64_t kRowsBetweenStopChecks = 256;
  static constexpr std::chrono::milliseconds kStopCheckWait{5};

  struct Chunk {
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::uint64_t turn = 0;
  };

  // A chunk's state while its lines are made.
  struct Making {
    Chunk chunk;
    std::string& buffer;
    std::size_t used = 0;
    bool holdsTurn = false;
  };

  bool Stopping() const {
    return stopping_.load(std::memory_order_relaxed) || stopRequested_.load(std::memory_order_relaxed);
  }

  bool Claim(Chunk& chunk) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (Stopping() || nextRow_ >= rows_) return false;
    chunk.first = nextRow_;
    chunk.end = nextRow_ + std::min(rowsPerChunk_, rows_ - nextRow_);
    chunk.turn = nextTurn_++;
    nextRow_ = chunk.end;
    return true;
  }

  // Sizes later chunks by the bytes a row made so far.
  void Learn(std::int64_t rows, std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const double perRow = static_cast<double>(std::max<std::size_t>(bytes, 1)) / static_cast<double>(rows);
    rowsPerChunk_ =
        std::clamp(static_cast<std::int64_t>(static_cast<double>(kPieceBytes) / perRow), kFewestRows, kMostRows);
  }

  bool FormatChunk(const Chunk& chunk, std::string& buffer) {
    Making making{chunk, buffer};
    std::size_t made = 0;
    for (std::int64_t row = chunk.first; row < chunk.end; ++row) {
      if ((row - chunk.first) % kRowsBetweenStopChecks == 0 && Stopping()) return false;
      const std::size_t before = making.used;
      const std::optional<ListRun> run = ui_.ListGetRun(row);
      if (run && run->first.size() > kCheckpointSliceBytes) {
        if (!AddLongRun(making, *run)) return false;
        continue;
      }
      if (!(run ? AddRun(making, *run) : AddCells(making, row))) return false;
      made += making.used - before;
      if (making.used >= 2 * kPieceBytes && !SendMade(making)) return false;
    }
    if (!SendMade(making)) return false;
    PassTurn();
    Learn(chunk.end - chunk.first, made);
    return true;
  }

  bool AddRun(Making& making, const ListRun& run) {
    char* out = Room(making, RunLogLineMostSize(run.position, run.address, run.first.size()));
    if (out == nullptr) return false;
    making.used = static_cast<std::size_t>(WriteRunLogLine(run.position, run.address, run.first, run.second, out) -
                                           making.buffer.data());
    return true;
  }

  bool AddCells(Making& making, std::int64_t row) {
    const std::vector<AnsiText> cells = RowCellsOf(ui_, row, kLogColumns);
    const std::vector<std::string_view> views(cells.begin(), cells.end());
    char* out = Room(making, LogLineSize(views));
    if (out == nullptr) return false;
    making.used = static_cast<std::size_t>(WriteLogLine(views, out) - making.buffer.data());
    return true;
  }

  // A long run's line can be hundreds of megabytes: it is made and sent a
  // slice at a time, in the chunk's turn.
  bool AddLongRun(Making& making, const ListRun& run) {
    if (!SendMade(making)) return false;
    return WriteRunLogLineInParts(
        run.position, run.address, run.first, run.second, kCheckpointSliceBytes, [&](std::string_view part) {
          char* out = Room(making, part.size());
          if (out == nullptr) return false;
          making.used += static_cast<std::size_t>(std::copy(part.begin(), part.end(), out) - out);
          return (making.used < kPieceBytes || SendMade(making)) && !Stopping();
        });
  }

  // Room for `bytes` more at the end of the lines made; null once the work
  // stops.
  char* Room(Making& making, std::size_t bytes) {
    if (making.buffer.size() - making.used < bytes) {
      if (!SendMade(making)) return nullptr;
      if (making.buffer.size() < bytes) making.buffer.resize(bytes);
    }
    return making.buffer.data() + making.used;
  }

  // Hands the lines made so far to the file, waiting for the chunk's turn
  // first; false once the work stops.
  bool SendMade(Making& making) {
    if (!making.holdsTurn) {
      if (!AwaitTurn(making.chunk.turn)) return false;
      making.holdsTurn = true;
    }
    if (making.used == 0) return true;
    writer_.Hand(making.buffer, making.used);
    if (writer_.Failed()) return Fail(), false;
    making.used = 0;
    // The text handed back may be a new one, or a smaller one.
    if (making.buffer.size() < kBufferBytes) making.buffer.resize(kBufferBytes);
    return true;
  }

  // Waits for the earlier chunks' lines to be handed over; false once the
  // work stops. A stop asked from outside is seen within a few
  // milliseconds.
  bool AwaitTurn(std::uint64_t turn) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (turn_ != turn && !Stopping()) turnPassed_.wait_for(lock, kStopCheckWait);
    return !Stopping();
  }

  void PassTurn() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++turn_;
    }
    turnPassed_.notify_all();
  }

  // Stops every thread's work.
  void Abandon() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    turnPassed_.notify_all();
  }

  void Fail() {
    failed_ = true;
    Abandon();
  }

  const Ui& ui_;
  const std::int64_t rows_;
  const std::atomic<bool>& stopRequested_;
  BackgroundWriter writer_;
  std::mutex mutex_;
  std::condition_variable turnPassed_;
  std::int64_t nextRow_ = 0;
  std::int64_t rowsPerChunk_ = 64;
  std::uint64_t nextTurn_ = 0;
  std::uint64_t turn_ = 0;  // the chunk whose lines go to the file now
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace

std::vector<AnsiText> RowCellsOf(const Ui& ui, std::int64_t row, int columns) {
  std::vector<AnsiText> cells;
  cells.reserve(static_cast<std::size_t>(columns > 0 ? columns : 0));
  for (int column = 0; column < columns; ++column) cells.push_back(ui.ListGetCell(row, column));
  return cells;
}

LogWrite WriteLogLines(const Ui& ui, std::int64_t rows, AtomicFileWriter& file, const std::atomic<bool>& stopRequested,
                       int formatters) {
  LogMaker maker(ui, rows, file, stopRequested);
  std::vector<std::thread> helpers;
  for (int started = 1; started < formatters; ++started) {
    try {
      helpers.emplace_back([&maker] { maker.Format(); });
    } catch (const std::system_error&) {
      break;  // fewer threads format
    }
  }
  maker.Format();
  for (std::thread& helper : helpers) helper.join();
  return maker.Finish();
}

int LogFormatterCount() {
  constexpr unsigned kMostFormatters = 2;
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores == 0 ? 2u : cores, 1u, kMostFormatters));
}

}  // namespace varomby
