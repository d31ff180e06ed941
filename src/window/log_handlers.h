#pragma once
// The log export and the row copy, over the UI operations.
#include "ui/ui.h"

namespace varomby {

// "写出日志": writes every row of the result list to a file chosen in the
// save dialog. The rows' lines are made and written on other threads while
// window events keep running; when the window closes meanwhile the write
// stops and the chosen file keeps its earlier content.
void ExportLog(Ui& ui);

// The log name that the save dialog offers for the compared files `path1`
// and `path2`: "<name1>_vs_<name2>.txt" (each name without its extension)
// in the first file's folder; never the name of either file. Empty when
// both paths are.
AnsiText ProposedLogPath(const AnsiText& path1, const AnsiText& path2);

// Right click in the list: copies the selected row's cells, joined by "|".
void CopyRowToClipboard(Ui& ui);

}  // namespace varomby
