#pragma once
// The state that outlives single events: created at start-up, released by
// the exit clean-up (the destructor) when the program ends. The process's
// one MemoryModule, which holds the skin library, belongs to the skin
// session (app/skin_session.h) that start-up creates beside it.
#include "image/comparison_state.h"

namespace varomby::app {

struct AppGlobals {
  // The comparison whose rows the list shows; none at start-up.
  ComparisonState comparison;
};

}  // namespace varomby::app
