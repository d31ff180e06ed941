// Patch reading of arbitrary text, then the check and the patched copy of
// a 4 KiB target. Checks that an accepted patch holds sorted runs that do
// not overlap and end inside the target, and that the copy holds each
// run's new bytes and the target's bytes everywhere else.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "apply/patch.h"
#include "apply/patch_builder.h"
#include "apply/patch_reader.h"
#include "apply/patch_target.h"

namespace {

using namespace varomby::apply;

constexpr std::size_t kTargetSize = 4096;

void Require(bool condition) {
  if (!condition) std::abort();
}

class VectorSink final : public ByteSink {
 public:
  bool Write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::vector<std::uint8_t> bytes_;
};

void CheckPatch(const Patch& patch) {
  std::uint64_t end = 0;
  for (const PatchRun& run : patch.Runs()) {
    Require(run.length > 0 && run.offset >= end && run.offset + run.length <= kTargetSize);
    end = run.offset + run.length;
  }
  std::vector<std::uint8_t> target(kTargetSize);
  for (std::size_t i = 0; i < target.size(); ++i) target[i] = static_cast<std::uint8_t>(i * 7);
  const TargetCheck check = CheckTarget(varomby::MemorySource(target), patch);
  Require(check.state != TargetState::kReadFailed);
  if (check.state != TargetState::kApplies) return;
  VectorSink sink;
  Require(CopyPatched(varomby::MemorySource(target), patch, sink) == CopyResult::kCopied);
  Require(sink.bytes_.size() == target.size());
  for (const PatchRun& run : patch.Runs()) {
    Require(std::memcmp(sink.bytes_.data() + run.offset, patch.New(run).data(), run.length) == 0);
    std::memcpy(target.data() + run.offset, patch.New(run).data(), run.length);
  }
  Require(sink.bytes_ == target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool revert = (data[0] & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  PatchBuilder builder(revert, kTargetSize);
  std::uint64_t line = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (builder.AddLine(text.substr(0, end), ++line)) return 0;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  std::variant<Patch, PatchError> patch = builder.Finish();
  if (const Patch* accepted = std::get_if<Patch>(&patch)) CheckPatch(*accepted);
  return 0;
}
