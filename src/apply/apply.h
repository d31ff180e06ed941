#pragma once
// Applying a patch to a file as one step: reading the patch, checking the
// target and writing its patched copy in place of a file, all runs or none.
// The patched copy is written while the patch is still read where it can.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace varomby::apply {

struct ApplyOptions {
  bool revert = false;                // hex2 is put back to hex1
  bool dryRun = false;                // only checks
  bool force = false;                 // a patch's files line is not checked: only its runs are
  std::optional<std::string> output;  // where the patched copy goes instead of the target
  // Extended attributes to refuse to keep, as the system refuses them to
  // an unprivileged user: lets a test see that refusal where it runs
  // privileged.
  std::vector<std::string> refusedAttributes;
};

// Where the patch is read from: the file `name`, or `stream` when the name
// is "-".
struct PatchSource {
  std::string name;
  std::FILE* stream = nullptr;
};

enum class ApplyStatus {
  kApplied,         // written (or, on a dry run, would be)
  kAlreadyApplied,  // the target holds every new byte already: nothing written
  kRefused,         // nothing written: the patch, the target or the write failed
};

// How applying ended. Unless applied, `subject` (a file name, or the
// patch's name and line as NAME:LINE) and `message` tell why.
struct ApplyOutcome {
  ApplyStatus status = ApplyStatus::kApplied;
  std::string subject;
  std::string message;
};

// Applies the patch from `source` to the file `target`. While it runs,
// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove its temporary file before
// they end the program.
ApplyOutcome Apply(const PatchSource& source, const std::string& target, const ApplyOptions& options);

}  // namespace varomby::apply
