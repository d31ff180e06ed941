#include "window/run_comparison.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "common/file_name_text.h"
#include "common/texts.h"
#include "compare/compared_files.h"
#include "compare/formatting.h"
#include "compare/result_row.h"
#include "ui/event_pump.h"
#include "window/beside_events.h"

namespace varomby {
namespace {

// How soon after the start the first rows are drawn.
constexpr std::chrono::milliseconds kFirstRowsWait{2};

void ShowError(Ui& ui, const AnsiText& text) { ui.ShowMessage(text, MessageIcon::kError, texts::kTitleError); }

// Appends one list row per run, kept as the run's bytes: the list formats
// a cell's text only when it is read. A run longer than a checkpoint's
// slice is appended a slice at a time, with checkpoints between, so that
// the row can be clicked while it grows.
class ListFiller final : public DiffSink {
 public:
  ListFiller(Ui& ui, const ComparisonState& state, EventPump& pump) : ui_(ui), state_(state), pump_(pump) {}

  bool OnRun(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override {
    char position[16];
    const std::string_view positionText(position, WritePaddedHex(offset + 1, 8, position));
    const AnsiText address = AddressCell(offset, state_);
    if (first.size() <= kCheckpointSliceBytes) {
      ui_.ListAppendRunRow(positionText, address, first, second);
      // Short rows come by the million: the clock is read every so many.
      constexpr unsigned kRowsBetweenCheckpoints = 256;
      return ++shortRows_ % kRowsBetweenCheckpoints != 0 || pump_.Checkpoint();
    }
    const std::int64_t row = ui_.ListAppendRunRow(positionText, address, first.first(kCheckpointSliceBytes),
                                                  second.first(kCheckpointSliceBytes));
    for (std::size_t done = kCheckpointSliceBytes; done < first.size(); done += kCheckpointSliceBytes) {
      if (!pump_.Checkpoint()) return false;
      const std::size_t slice = std::min(kCheckpointSliceBytes, first.size() - done);
      ui_.ListExtendRunRow(row, first.subspan(done, slice), second.subspan(done, slice));
    }
    return pump_.Checkpoint();
  }

  bool OnProgress(std::uint64_t) override { return pump_.Checkpoint(); }

 private:
  Ui& ui_;
  const ComparisonState& state_;
  EventPump& pump_;
  unsigned shortRows_ = 0;
};

// A file that changed while it was read: the rows read so far stay, but no
// earlier run's "done" text may stand next to them.
void ReportChangedFile(Ui& ui, const AnsiText& path) {
  ui.SetStatusPart(1, {});
  ShowError(ui, texts::kMsgFileChanged + FileNameText(path));
}

AnsiText DoneStatusText(std::int64_t rows, std::uint64_t total) {
  return texts::kStatusDonePrefix + std::to_string(rows) + texts::kStatusDoneMiddle + std::to_string(total);
}

}  // namespace

void RunComparison(Ui& ui, ComparisonState& state) { RunComparison(ui, state, ComparisonSettings{}); }

void RunComparison(Ui& ui, ComparisonState& state, const ComparisonSettings& settings) {
  const AnsiText path1 = ui.GetText(Control::kPathBox1);
  const AnsiText path2 = ui.GetText(Control::kPathBox2);
  // The image models are built below, beside the window's events: a large
  // image takes seconds.
  OpenedFiles opened = OpenComparedFiles(path1, path2, ImageModels::kNone);
  switch (opened.problem) {
    case OpenProblem::kCannotOpenFirst: return ShowError(ui, texts::kMsgCannotOpen + FileNameText(path1));
    case OpenProblem::kCannotOpenSecond: return ShowError(ui, texts::kMsgCannotOpen + FileNameText(path2));
    case OpenProblem::kLengthsDiffer: return ShowError(ui, texts::kMsgLengthsDiffer);
    case OpenProblem::kNone: break;
  }
  ComparedFiles& files = *opened.files;
  files.first.AdviseSequential();
  files.second.AdviseSequential();

  ui.SetEnabled(Control::kCompareButton, false);
  ui.ListClear();
  EventPump pump(ui, settings.pumpBudget);
  // The cleared list and the disabled button are drawn before any work, and
  // the first rows soon after: drawn together with a whole budget of work,
  // the window's first paint of rows held its events for over 100 ms.
  pump.DueAfter({});
  if (!pump.Checkpoint()) return;
  ComparisonState built = std::move(files.state);
  if (built.pair != PairKind::kOther) {
    RunBesideEvents(pump, [&] {
      built.first = ReadImageModel(files.first, built.pair, files.length);
      built.second = ReadImageModel(files.second, built.pair, files.length);
      return true;
    });
    if (pump.Closing()) return;
  }
  // The rows about to be listed are this comparison's, and so is the state
  // that every later use of them reads.
  state = std::move(built);
  state.path1 = path1;
  state.path2 = path2;
  state.length = files.length;
  pump.DueAfter(std::min<std::chrono::steady_clock::duration>(kFirstRowsWait, settings.pumpBudget));
  ListFiller filler(ui, state, pump);
  const DiffSummary summary = CompareSources(files.first, files.second, files.length, filler, settings.blockSize);
  if (pump.Closing()) return;  // the window is going away: no control may be touched

  switch (summary.status) {
    case DiffStatus::kCompleted: ui.SetStatusPart(1, DoneStatusText(ui.ListRowCount(), summary.differing)); break;
    case DiffStatus::kFirstChanged: ReportChangedFile(ui, path1); break;
    case DiffStatus::kSecondChanged: ReportChangedFile(ui, path2); break;
    case DiffStatus::kStopped: break;
  }
  ui.SetEnabled(Control::kCompareButton, true);
}

}  // namespace varomby
