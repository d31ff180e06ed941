#include "cli/apply_command.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "apply/patch.h"
#include "apply/patch_target.h"
#include "apply/target_file.h"
#include "cli/message_text.h"
#include "common/periodic_flush.h"

namespace varomby::cli {
namespace {

using apply::CopyResult;
using apply::FileFacts;
using apply::Patch;
using apply::PatchError;
using apply::ReplacementFile;
using apply::TargetFile;
using apply::TargetState;

constexpr int kExitApplied = 0;
constexpr int kExitRefused = 2;

struct ApplyOptions {
  bool revert = false;
  bool dryRun = false;
  bool help = false;
  std::optional<std::string> output;
  std::string patch;
  std::string target;
};

// Writes "varomby-cli apply: " and the parts, escaped where they come from
// outside, as one line; the refusal status.
int Refuse(std::FILE* err, std::string_view name, const std::string& message) {
  std::fprintf(err, "varomby-cli apply: %s%s%s\n", EscapeMessageText(name).c_str(), name.empty() ? "" : ": ",
               message.c_str());
  return kExitRefused;
}

std::optional<ApplyOptions> ParseApplyOptions(std::span<const std::string_view> args, std::FILE* err) {
  ApplyOptions options;
  std::vector<std::string_view> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      positional.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--revert") {
      options.revert = true;
    } else if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 == args.size()) {
        Refuse(err, "", "option '" + std::string(arg) + "' needs a file name");
        return std::nullopt;
      }
      options.output = std::string(args[++i]);
    } else if (arg.starts_with("--output=")) {
      options.output = std::string(arg.substr(9));
    } else if (arg.starts_with("-o")) {
      options.output = std::string(arg.substr(2));
    } else {
      Refuse(err, "", "unknown option '" + EscapeMessageText(arg) + "' (try --help)");
      return std::nullopt;
    }
  }
  if (options.help) return options;
  if (positional.size() != 2 || (options.output && options.output->empty())) {
    Refuse(err, "", "usage: varomby-cli apply [--revert] [--dry-run] [-o OUT] PATCH TARGET");
    return std::nullopt;
  }
  options.patch = positional[0];
  options.target = positional[1];
  return options;
}

// The file position of the 文件地址 column: counted from 1, eight or more
// upper-case hexadecimal digits.
std::string PositionText(std::uint64_t offset) {
  char text[24];
  std::snprintf(text, sizeof text, "%08" PRIX64, offset + 1);
  return text;
}

std::string ShownHex(std::span<const std::uint8_t> bytes, std::uint64_t runLength) {
  std::string text;
  for (const std::uint8_t byte : bytes.first(std::min<std::size_t>(bytes.size(), apply::kShownBytes))) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", byte);
    text += pair;
  }
  if (runLength > apply::kShownBytes) text += "...";
  return text;
}

std::variant<Patch, PatchError> ReadPatchFile(const std::string& name, std::FILE* in, bool revert,
                                              std::uint64_t targetSize, apply::LiveRuns* live,
                                              apply::LiveRuns* laterLive, std::string& openError) {
  if (name == "-") return apply::ReadPatch(in, revert, targetSize, live, laterLive);
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    openError = std::strerror(errno);
    return PatchError{};
  }
  std::variant<Patch, PatchError> patch = apply::ReadPatch(file, revert, targetSize, live, laterLive);
  std::fclose(file);
  return patch;
}

// Where the patched bytes go and what the new file keeps of the old one.
struct Destination {
  std::string shownName;  // as the user gave it
  std::string path;       // with its symbolic links followed
  std::uint32_t mode = 0;
  std::optional<ReplacementFile::Owner> owner;
};

// Why a destination must not be replaced: the name to show and the reason.
struct Refusal {
  std::string name;
  std::string message;
};

// The destination: TARGET itself, or OUT; a refusal when it must not be
// replaced.
std::variant<Destination, Refusal> ChooseDestination(const ApplyOptions& options, const FileFacts& target) {
  const ReplacementFile::Owner targetOwner{target.owner, target.group};
  if (!options.output) {
    if (target.links > 1) return Refusal{options.target, "has other hard links; use -o"};
    return Destination{options.target, target.path, target.mode, targetOwner};
  }
  const std::string& name = *options.output;
  const std::optional<FileFacts> existing = apply::LookAtFile(name);
  if (!existing) return Destination{name, name, target.mode, std::nullopt};
  if (!existing->regular) return Refusal{name, "not a regular file"};
  if (existing->links > 1) return Refusal{name, "has other hard links"};
  return Destination{name, existing->path, existing->mode, ReplacementFile::Owner{existing->owner, existing->group}};
}

int Commit(ReplacementFile& file, const Destination& destination, std::FILE* err) {
  if (std::optional<std::string> problem = file.Commit(destination.mode, destination.owner)) {
    return Refuse(err, destination.shownName, *problem);
  }
  return kExitApplied;
}

int WritePatched(const TargetFile& target, const Patch& patch, const Destination& destination,
                 const std::string& targetName, std::FILE* err) {
  std::variant<ReplacementFile, std::string> created = ReplacementFile::Create(destination.path);
  if (auto* problem = std::get_if<std::string>(&created)) return Refuse(err, destination.shownName, *problem);
  ReplacementFile& file = std::get<ReplacementFile>(created);
  switch (apply::CopyPatched(target, patch, file)) {
    case CopyResult::kCopied: break;
    case CopyResult::kReadFailed: return Refuse(err, targetName, "cannot be read");
    case CopyResult::kGaveUp:  // only a copy beside the reading of the patch gives up
    case CopyResult::kTargetChanged: return Refuse(err, targetName, "changed while it was patched; nothing written");
    case CopyResult::kWriteFailed: return Refuse(err, destination.shownName, "cannot write: " + file.WriteError());
  }
  return Commit(file, destination, err);
}

// The patched copy written while the patch is still read, so that the
// two overlap. It is kept only when the patch is good and every run held
// its old bytes; anything else is told by the ordinary steps after the
// patch is read, which write again where they must.
class EarlyCopy {
 public:
  EarlyCopy(const TargetFile& target, const Destination& destination) {
    std::variant<ReplacementFile, std::string> created = ReplacementFile::Create(destination.path);
    auto* file = std::get_if<ReplacementFile>(&created);
    if (file == nullptr) return;
    file_.emplace(std::move(*file));
    try {
      copier_ = std::thread([this, &target] { result_ = apply::CopyPatchedWhileRead(target, live_, *file_); });
    } catch (const std::system_error&) {
      file_.reset();  // no thread: the copy is made after the patch is read
      return;
    }
    try {
      laterCopier_ =
          std::thread([this, &target] { laterResult_ = apply::CopyLaterPartWhileRead(target, laterLive_, *file_); });
    } catch (const std::system_error&) {
      laterResult_ = CopyResult::kCopied;  // the one copy makes it all
    }
    // What the copies write goes on to the disk as they go, rather than
    // all at Commit, after the patch is read.
    flushing_.emplace([this] { file_->FlushWritten(); });
  }
  EarlyCopy(const EarlyCopy&) = delete;
  EarlyCopy& operator=(const EarlyCopy&) = delete;
  ~EarlyCopy() { Stop(); }

  // Where the patch's runs go as they are read; nothing without a copier.
  apply::LiveRuns* Live() { return copier_.joinable() ? &live_ : nullptr; }
  // Where the runs of a patch's later part go when it is read in two parts.
  apply::LiveRuns* LaterLive() { return copier_.joinable() && laterCopier_.joinable() ? &laterLive_ : nullptr; }

  // Waits for the copy; the file when it holds the patched target of a
  // good patch with runs.
  ReplacementFile* Finish(const Patch* patch) {
    Stop();
    if (result_ != CopyResult::kCopied || laterResult_ != CopyResult::kCopied || patch == nullptr || patch->Empty()) {
      file_.reset();
    }
    return file_ ? &*file_ : nullptr;
  }

 private:
  void Stop() {
    // A patch that could not be opened never reached its runs' end.
    for (apply::LiveRuns* live : {&live_, &laterLive_}) {
      {
        const std::lock_guard<std::mutex> lock(live->mutex);
        if (!live->finished) live->abandoned = live->finished = true;
      }
      live->changed.notify_all();
    }
    if (copier_.joinable()) copier_.join();
    if (laterCopier_.joinable()) laterCopier_.join();
    if (flushing_) flushing_->Stop();
  }

  apply::LiveRuns live_;
  apply::LiveRuns laterLive_;
  std::optional<ReplacementFile> file_;
  CopyResult result_ = CopyResult::kGaveUp;
  CopyResult laterResult_ = CopyResult::kGaveUp;
  std::thread copier_;
  std::thread laterCopier_;
  std::optional<PeriodicFlush> flushing_;  // stopped before the file is given up
};

int Apply(const ApplyOptions& options, std::FILE* in, std::FILE* err) {
  std::variant<TargetFile, std::string> opened = TargetFile::Open(options.target);
  if (auto* problem = std::get_if<std::string>(&opened)) return Refuse(err, options.target, *problem);
  const TargetFile& target = std::get<TargetFile>(opened);
  const std::variant<Destination, Refusal> destination = ChooseDestination(options, target.Facts());
  const Destination* chosen = std::get_if<Destination>(&destination);

  // A size limit must fail the write, not kill the command with the
  // temporary file still in place.
  ::signal(SIGXFSZ, SIG_IGN);
  std::optional<EarlyCopy> early;
  if (!options.dryRun && chosen != nullptr) early.emplace(target, *chosen);

  std::string openError;
  std::variant<Patch, PatchError> read =
      ReadPatchFile(options.patch, in, options.revert, target.Facts().size, early ? early->Live() : nullptr,
                    early ? early->LaterLive() : nullptr, openError);
  const Patch* patch = std::get_if<Patch>(&read);
  ReplacementFile* copied = early ? early->Finish(patch) : nullptr;
  if (copied != nullptr) return Commit(*copied, *chosen, err);
  early.reset();
  if (!openError.empty()) return Refuse(err, options.patch, openError);
  if (const auto* bad = std::get_if<PatchError>(&read)) {
    if (bad->line == 0) return Refuse(err, options.patch, bad->text);
    return Refuse(err, options.patch + ":" + std::to_string(bad->line), bad->text);
  }

  const apply::TargetCheck check = apply::CheckTarget(target, *patch);
  switch (check.state) {
    case TargetState::kApplies: break;
    case TargetState::kAlreadyApplied: Refuse(err, options.target, "already applied"); return kExitApplied;
    case TargetState::kReadFailed: return Refuse(err, options.target, "cannot be read");
    case TargetState::kMismatch:
      return Refuse(err, options.target,
                    PositionText(check.run->offset) + ": expected " +
                        ShownHex(patch->Old(*check.run), check.run->length) + ", found " +
                        ShownHex(check.found, check.run->length));
  }
  if (const auto* refusal = std::get_if<Refusal>(&destination)) return Refuse(err, refusal->name, refusal->message);
  if (options.dryRun) return kExitApplied;
  return WritePatched(target, *patch, *chosen, options.target, err);
}

}  // namespace

void PrintApplyUsage(std::FILE* stream, std::string_view lead) {
  std::fprintf(stream, "%.*svaromby-cli apply [--revert] [--dry-run] [-o OUT] PATCH TARGET\n",
               static_cast<int>(lead.size()), lead.data());
  std::fprintf(stream,
               "Applies the JSON Lines of `varomby-cli --json FILE1 FILE2` (PATCH, - for\n"
               "standard input) to TARGET: every run's hex1 bytes are checked at its offset\n"
               "and all runs are replaced by their hex2 bytes, or none. --revert puts hex1\n"
               "back where hex2 is. The patched file replaces TARGET whole (a symbolic link\n"
               "is followed; a TARGET with other hard links is refused), or goes to OUT with\n"
               "-o. --dry-run only checks. A TARGET that already holds every new byte is\n"
               "left alone (exit 0). The patch holds no file length: a longer or shorter\n"
               "TARGET passes when every run matches. Exit status 2, with one line, for a\n"
               "bad patch, a mismatch or a failed write; TARGET is then left as it was.\n");
}

int RunApplyCommand(std::span<const std::string_view> args, std::FILE* out, std::FILE* err) {
  return RunApplyCommand(args, stdin, out, err);
}

int RunApplyCommand(std::span<const std::string_view> args, std::FILE* in, std::FILE* out, std::FILE* err) {
  const std::optional<ApplyOptions> options = ParseApplyOptions(args, err);
  if (!options) return kExitRefused;
  if (options->help) {
    PrintApplyUsage(out, "Usage: ");
    return kExitApplied;
  }
  return Apply(*options, in, err);
}

}  // namespace varomby::cli
