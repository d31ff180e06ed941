#pragma once
// The disassembly of the selected row's bytes into the two lower boxes.
#include <chrono>

#include "disasm/decoder.h"
#include "image/comparison_state.h"
#include "ui/ui.h"

namespace varomby {

// Event budget of the handler in the window: at most ~30 ms of work
// between two passes over the waiting events.
inline constexpr std::chrono::milliseconds kDisasmEventBudget{30};

// Left click in the list: decodes columns 2 and 3 of the current row into
// the two disassembly boxes (rows of pairs without addresses are left
// alone), as the code of the comparison that listed them; for an ELF pair of
// a machine whose code is not decoded both boxes are emptied.
void ShowRowDisassembly(Ui& ui, const ComparisonState& state);

// The body of the handler, with the code mode and the event budget given by
// the caller (tests pass a zero budget so that every checkpoint pumps
// events). Reads the current row anew before each cell read: column 1
// "No PE" ends the handler with both boxes untouched; otherwise columns 2
// and 3 are decoded into DisasmBox1 and then DisasmBox2, each at the
// runtime address of column 1 of the row read for it. Stops without
// touching any control once the window is closing.
void ShowRowDisassemblyIn(Ui& ui, CodeMode mode, std::chrono::steady_clock::duration eventBudget);

}  // namespace varomby
