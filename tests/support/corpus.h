#pragma once
// The corpus of odd and broken PE and ELF files (../shared/corpus beside the
// source tree). A corpus test derives its suite from CorpusTest: without the
// folder the test is skipped, or fails when CI=true is set (CI must run it).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace varomby::testing {

struct CorpusFile {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
};

// Every regular file under the corpus folder, in path order; empty when
// the folder is missing.
std::vector<std::filesystem::path> CorpusFiles();

class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Calls `visit` on every corpus file, each under a SCOPED_TRACE naming
  // it; how many files were visited.
  int ForEachFile(const std::function<void(const CorpusFile&)>& visit) const;

 private:
  std::vector<std::filesystem::path> files_;
};

}  // namespace varomby::testing
