#pragma once
// The version the project declares, read from the top CMakeLists.txt at
// test time: what the programs print and the package carries is checked
// against the file, not against a value the same build generated.
#include <string>

#include "support/temp_dir.h"

namespace varomby::testing {

// The x.y.z of `project(Varomby VERSION x.y.z ...)` in `sourceDir`'s
// CMakeLists.txt; "" when there is none.
inline std::string ProjectVersion(const std::string& sourceDir) {
  const std::string lists = ReadWholeFile(sourceDir + "/CMakeLists.txt");
  const std::string prefix = "project(Varomby VERSION ";
  const std::size_t start = lists.find(prefix);
  if (start == std::string::npos) return "";
  const std::size_t from = start + prefix.size();
  const std::size_t end = lists.find_first_of(" )", from);
  return end == std::string::npos ? "" : lists.substr(from, end - from);
}

}  // namespace varomby::testing
