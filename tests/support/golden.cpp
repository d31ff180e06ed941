/*
 * Compares a text with its golden file, or, when VAROMBY_UPDATE_GOLDEN is exactly "1", writes the
 * text over the file and returns without checking. A missing file fails the test through the
 * ASSERT.
 */
#include "support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "support/temp_dir.h"

namespace varomby::testing {

void ExpectMatchesGolden(const std::filesystem::path& golden, const std::string& actual) {
  const char* update = std::getenv("VAROMBY_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    std::ofstream(golden, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(golden))
      << golden << " is missing; run with VAROMBY_UPDATE_GOLDEN=1 to write it";
  EXPECT_EQ(actual, ReadWholeFile(golden)) << "differs from " << golden << " (VAROMBY_UPDATE_GOLDEN=1 rewrites it)";
}

}  // namespace varomby::testing
