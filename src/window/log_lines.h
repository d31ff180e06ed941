#pragma once
// Makes the log lines of the result list's rows and writes them to a file,
// off the window's thread: several threads format rows, a chunk at a time,
// and one more writes their pieces to the file in row order.
#include <atomic>
#include <cstdint>
#include <vector>

#include "common/output_file.h"
#include "ui/ui.h"

namespace varomby {

enum class LogWrite { kWritten, kFailed, kStopped };

// Writes the log lines of rows 0..rows-1 of `ui` to `file` (not committed).
// Reads the list from threads of its own: nothing may change the list
// until it returns. Stops early, with Stopped, once `stopRequested` is set;
// Failed once a write failed. `formatters` threads format (at least one,
// the calling thread among them); without threads to be had, the calling
// thread does all the work.
LogWrite WriteLogLines(const Ui& ui, std::int64_t rows, AtomicFileWriter& file, const std::atomic<bool>& stopRequested,
                       int formatters);

// The texts of a row's cells 0..columns-1.
std::vector<AnsiText> RowCellsOf(const Ui& ui, std::int64_t row, int columns);

// The number of formatting threads worth starting on this machine.
int LogFormatterCount();

}  // namespace varomby
