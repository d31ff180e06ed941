#pragma once
// Golden files for texts users read: a test compares its text with a file
// under version control. With VAROMBY_UPDATE_GOLDEN=1 in the environment the
// file is rewritten instead, and the change is reviewed in the diff.
#include <filesystem>
#include <string>

namespace varomby::testing {

// Expects `actual` to equal the golden file's content (or rewrites the file).
void ExpectMatchesGolden(const std::filesystem::path& golden, const std::string& actual);

}  // namespace varomby::testing
