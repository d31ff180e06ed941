/*
 * Shows a row's disassembly in `ui`, in the code mode RowCodeMode gives for `state`, under
 * kDisasmEventBudget.
 */
#include "disasm/disassembly_view.h"

#include "disasm/row_disassembly.h"

namespace varomby {

void ShowRowDisassembly(Ui& ui, const ComparisonState& state) {
  ShowRowDisassemblyIn(ui, RowCodeMode(state), kDisasmEventBudget);
}

}  // namespace varomby
