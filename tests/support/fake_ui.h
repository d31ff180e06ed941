/*
 * Stands in for the UI by keeping each control's text and enabled flag in maps, the list as rows
 * of six text cells, and the status bar as a three-entry vector. Rows added through
 * ListAppendRunRow also keep their position, address and both byte runs in runs_, keyed by row, so
 * ListExtendRunRow can grow them and ListGetRun can return them; ListSetCell drops a row's entry
 * and ListClear drops all. Public fields let a test read what was shown and steer dialogs, closing
 * and onPump.
 */
#pragma once
// An in-memory implementation of the UI operations for tests. It records
// messages, dialog runs and clipboard texts, and lets a test run code at
// every ProcessPendingEvents call (to play a click arriving mid-run).
#include <functional>
#include <map>
#include <vector>

#include "compare/formatting.h"
#include "ui/ui.h"

namespace varomby::testing {

struct ShownMessage {
  AnsiText text;
  MessageIcon icon;
  AnsiText title;
};

class FakeUi : public Ui {
 public:
  static constexpr int kColumns = 6;

  // A box never set reads as empty text.
  AnsiText GetText(Control box) const override {
    auto it = texts_.find(box);
    return it == texts_.end() ? AnsiText{} : it->second;
  }
  void SetText(Control box, const AnsiText& text) override { texts_[box] = text; }
  void SetEnabled(Control control, bool enabled) override { enabled_[control] = enabled; }
  // A control counts as enabled until SetEnabled says otherwise.
  bool IsEnabled(Control control) const override {
    auto it = enabled_.find(control);
    return it == enabled_.end() || it->second;
  }

  void ListClear() override {
    rows_.clear();
    runs_.clear();
    // -1 means no current row; Select sets it directly.
    currentRow_ = -1;
  }
  std::int64_t ListAppendRow() override {
    rows_.emplace_back(kColumns);
    return static_cast<std::int64_t>(rows_.size()) - 1;
  }
  void ListSetCell(std::int64_t row, int column, const AnsiText& text) override {
    // Out-of-range rows or columns are ignored. Writing any cell turns a run row into a plain row,
    // so ListGetRun returns nothing for it afterwards.
    if (row < 0 || row >= ListRowCount() || column < 0 || column >= kColumns) return;
    rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = text;
    runs_.erase(row);
  }
  // A run's row gets its texts at once, from the formatter that the window
  // uses when it reads them, and keeps the run's bytes for ListGetRun.
  std::int64_t ListAppendRunRow(std::string_view position, std::string_view address,
                                std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override {
    // Runs of unequal length are refused with -1 and no row is added.
    if (first.size() != second.size()) return -1;
    rows_.push_back({AnsiText(position), AnsiText(address), BytesToHexText(first), BytesToHexText(second),
                     BytesToCharText(first), BytesToCharText(second)});
    const std::int64_t row = ListRowCount() - 1;
    // Row indexes are 0-based, so the third row appended gets key 2.
    runs_[row] = {AnsiText(position), AnsiText(address), {first.begin(), first.end()}, {second.begin(), second.end()}};
    return row;
  }
  bool ListExtendRunRow(std::int64_t row, std::span<const std::uint8_t> first,
                        std::span<const std::uint8_t> second) override {
    auto run = runs_.find(row);
    // Only rows still in runs_ can be extended, and only with equal-length spans; the new hex and
    // char texts are appended after the cells' existing texts.
    if (run == runs_.end() || first.size() != second.size()) return false;
    std::vector<AnsiText>& cells = rows_[static_cast<std::size_t>(row)];
    cells[2] += BytesToHexText(first);
    cells[3] += BytesToHexText(second);
    cells[4] += BytesToCharText(first);
    cells[5] += BytesToCharText(second);
    run->second.first.insert(run->second.first.end(), first.begin(), first.end());
    run->second.second.insert(run->second.second.end(), second.begin(), second.end());
    return true;
  }
  std::optional<ListRun> ListGetRun(std::int64_t row) const override {
    auto run = runs_.find(row);
    if (run == runs_.end()) return std::nullopt;
    return ListRun{run->second.position, run->second.address, run->second.first, run->second.second};
  }
  AnsiText ListGetCell(std::int64_t row, int column) const override {
    if (row < 0 || row >= ListRowCount() || column < 0 || column >= kColumns) return {};
    return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  }
  std::int64_t ListRowCount() const override { return static_cast<std::int64_t>(rows_.size()); }
  int ListColumnCount() const override { return kColumns; }
  std::int64_t ListCurrentRow() const override { return currentRow_; }
  void Select(std::int64_t row) { currentRow_ = row; }

  void SetStatusPart(int part, const AnsiText& text) override {
    // Parts outside 0 to 2 are ignored here, while StatusPart uses at() and throws for them.
    if (part >= 0 && part <= 2) status_[static_cast<std::size_t>(part)] = text;
  }
  const AnsiText& StatusPart(int part) const { return status_.at(static_cast<std::size_t>(part)); }

  void ShowMessage(const AnsiText& text, MessageIcon icon, const AnsiText& title) override {
    // An empty title is replaced by a fixed default title.
    messages.push_back({text, icon, title.empty() ? AnsiText("\xD0\xC5\xCF\xA2\xA3\xBA") : title});
  }

  FileDialogState& FileDialog() override { return dialog_; }
  // The next dialog run confirms `path`, or cancels when it is empty.
  void AnswerDialogWith(const AnsiText& path) { dialogAnswer_ = path; }
  // Every run counts in dialogRuns, even a cancelled one. The answer stays set for later runs
  // until AnswerDialogWith changes it.
  bool RunFileDialog() override {
    ++dialogRuns;
    if (dialogAnswer_.empty()) return false;
    dialog_.fileName = dialogAnswer_;
    return true;
  }

  void SetClipboardText(const AnsiText& text) override { clipboard = text; }

  void ProcessPendingEvents() override {
    ++pumps;
    // inPump_ stops a ProcessPendingEvents call made from inside onPump from running onPump again,
    // though pumps still counts that call.
    if (onPump && !inPump_) {
      inPump_ = true;
      onPump();
      inPump_ = false;
    }
  }
  bool IsClosing() const override { return closing; }

  std::vector<ShownMessage> messages;
  AnsiText clipboard;
  int dialogRuns = 0;
  long pumps = 0;
  bool closing = false;
  std::function<void()> onPump;  // runs inside ProcessPendingEvents

 private:
  std::map<Control, AnsiText> texts_;
  std::map<Control, bool> enabled_;
  struct RunBytes {
    AnsiText position;
    AnsiText address;
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
  };
  std::vector<std::vector<AnsiText>> rows_;
  std::map<std::int64_t, RunBytes> runs_;
  std::int64_t currentRow_ = -1;
  // Each part starts with a fixed text, so StatusPart works before any SetStatusPart.
  std::vector<AnsiText> status_{"\xCC\xE1\xCA\xBE\xA3\xBA", "", "\xD7\xF7\xD5\xDF\xA3\xBAQuelwin"};
  FileDialogState dialog_;
  AnsiText dialogAnswer_;
  bool inPump_ = false;
};

}  // namespace varomby::testing
