#pragma once
// The disassembly of the selected row's bytes into the two lower boxes.
#include "image/comparison_state.h"
#include "ui/ui.h"

namespace varomby {

// Left click in the list: decodes columns 2 and 3 of the current row into
// the two disassembly boxes (rows of pairs without addresses are left
// alone), as the code of the comparison that listed them; for an ELF pair of
// a machine whose code is not decoded both boxes are emptied.
void ShowRowDisassembly(Ui& ui, const ComparisonState& state);

}  // namespace varomby
