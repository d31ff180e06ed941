#include "disasm/disassembly_view.h"

#include "disasm/row_disassembly.h"

namespace varomby {

void ShowRowDisassembly(Ui& ui, const ComparisonState& state) {
  if (!DecodesRows(state)) {
    // No instructions to show: the boxes are emptied rather than left with
    // an earlier row's code that would pass for this row's.
    ui.SetText(Control::DisasmBox1, "");
    ui.SetText(Control::DisasmBox2, "");
    return;
  }
  ShowRowDisassemblyIn(ui, RowCodeMode(state), kDisasmEventBudget);
}

}  // namespace varomby
