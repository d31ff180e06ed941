/*
 * Collects the corpus file list once per test in SetUp and hands each file's bytes to a visitor.
 * CorpusFiles walks VAROMBY_CORPUS_DIR recursively and passes an error_code to every filesystem
 * call, so a missing or unreadable folder yields fewer files or none rather than throwing. An
 * empty list skips the test, or fails it when CI is exactly "true".
 */
#include "support/corpus.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

namespace varomby::testing {
namespace {

bool RunningInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace

std::vector<std::filesystem::path> CorpusFiles() {
  const std::filesystem::path corpus = VAROMBY_CORPUS_DIR;
  std::vector<std::filesystem::path> files;
  std::error_code error;
  if (!std::filesystem::is_directory(corpus, error)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus, error)) {
    if (entry.is_regular_file(error)) files.push_back(entry.path());
  }
  // Sorting fixes the visiting order, since directory iteration order is unspecified.
  std::sort(files.begin(), files.end());
  return files;
}

void CorpusTest::SetUp() {
  files_ = CorpusFiles();
  if (!files_.empty()) return;
  if (RunningInCi()) FAIL() << "no corpus files at " << VAROMBY_CORPUS_DIR << " (CI=true needs them)";
  GTEST_SKIP() << "no corpus files at " << VAROMBY_CORPUS_DIR;
}

int CorpusTest::ForEachFile(const std::function<void(const CorpusFile&)>& visit) const {
  int visited = 0;
  for (const std::filesystem::path& path : files_) {
    SCOPED_TRACE(path.string());
    std::ifstream in(path, std::ios::binary);
    // Each file is read whole as it is visited, so only one file's bytes are held at a time.
    const CorpusFile file{path, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    visit(file);
    ++visited;
  }
  return visited;
}

}  // namespace varomby::testing
