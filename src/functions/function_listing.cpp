#include "functions/function_listing.h"

namespace varomby::functions {

std::string FunctionDiff(const BinaryImage&, const FoundFunction&, const BinaryImage&, const FoundFunction&, int,
                         bool) {
  return {};
}

}  // namespace varomby::functions
