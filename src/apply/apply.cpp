#include "apply/apply.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "apply/patch.h"
#include "apply/patch_1337.h"
#include "apply/patch_reader.h"
#include "apply/patch_target.h"
#include "apply/target_file.h"
#include "common/hex_digits.h"
#include "common/periodic_flush.h"
#include "common/sha256.h"
#include "pe/pe_reader.h"

namespace varomby::apply {
namespace {

ApplyOutcome Refused(std::string subject, std::string message) {
  return {ApplyStatus::kRefused, std::move(subject), std::move(message)};
}

// An offset as the patch holds it (counted from 0): "0x40D".
std::string OffsetText(std::uint64_t offset) { return "0x" + HexNumber(offset); }

// "1 of 1 run holds", "3 of 8 runs hold": `verbs` the verb for one and
// for several.
std::string CountOf(std::uint64_t count, std::uint64_t of, std::pair<const char*, const char*> verbs) {
  return std::to_string(count) + " of " + std::to_string(of) + (of == 1 ? " run " : " runs ") +
         (count == 1 ? verbs.first : verbs.second);
}

std::string ShownHex(std::span<const std::uint8_t> bytes, std::uint64_t runLength) {
  std::string text;
  for (const std::uint8_t byte : bytes.first(std::min<std::size_t>(bytes.size(), kShownBytes))) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", byte);
    text += pair;
  }
  if (runLength > kShownBytes) text += "...";
  return text;
}

// The patch's stream: the named file, opened here, or the given stream
// for "-".
class PatchStream {
 public:
  explicit PatchStream(const PatchSource& source) {
    if (source.name == "-") {
      stream_ = source.stream;
      return;
    }
    stream_ = std::fopen(source.name.c_str(), "rb");
    if (stream_ == nullptr) error_ = std::strerror(errno);
    owned_ = stream_ != nullptr;
  }
  PatchStream(const PatchStream&) = delete;
  PatchStream& operator=(const PatchStream&) = delete;
  ~PatchStream() {
    if (owned_) std::fclose(stream_);
  }
  std::FILE* Get() const { return stream_; }
  // Why the file cannot be opened; "" when it is open.
  const std::string& Error() const { return error_; }

 private:
  std::FILE* stream_ = nullptr;
  bool owned_ = false;
  std::string error_;
};

// Where the patched bytes go and what the new file keeps of the old one.
struct Destination {
  std::string shownName;  // as the user gave it
  std::string path;       // with its symbolic links followed
  std::uint32_t mode = 0;
  std::optional<ReplacementFile::Owner> owner;
  bool replacesAFile = false;  // an existing file, whose attributes the new one keeps
};

// The destination: the target itself, or the output; a refusal when it
// must not be replaced.
std::variant<Destination, ApplyOutcome> ChooseDestination(const std::string& targetName, const ApplyOptions& options,
                                                          const FileFacts& target) {
  const ReplacementFile::Owner targetOwner{target.owner, target.group};
  if (!options.output) {
    if (target.links > 1) return Refused(targetName, "has other hard links; use -o");
    return Destination{targetName, target.path, target.mode, targetOwner, true};
  }
  const std::string& name = *options.output;
  // Renaming over the link would replace the link, not make the file it names.
  if (IsDanglingLink(name)) return Refused("", "not writing through dangling symbolic link " + name);
  const std::optional<FileFacts> existing = LookAtFile(name);
  if (!existing) return Destination{name, name, target.mode, std::nullopt, false};
  if (!existing->regular) return Refused(name, "not a regular file");
  if (existing->links > 1) return Refused(name, "has other hard links");
  return Destination{name, existing->path, existing->mode, ReplacementFile::Owner{existing->owner, existing->group},
                     true};
}

// A file's size and SHA-256.
struct FileIdentity {
  std::uint64_t size = 0;
  Sha256Digest sha256{};
};

// The identity of all that `source` holds; nothing when it cannot be read.
std::optional<FileIdentity> IdentityOf(const ByteSource& source) {
  constexpr std::size_t kBlockBytes = 1 << 20;
  std::vector<std::uint8_t> block(kBlockBytes);
  Sha256 hash;
  FileIdentity identity;
  for (;;) {
    const std::int64_t got = source.ReadAt(identity.size, block);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    hash.Update(std::span(block).first(static_cast<std::size_t>(got)));
    identity.size += static_cast<std::uint64_t>(got);
  }
  identity.sha256 = hash.Finish();
  return identity;
}

std::string IdentityText(const FileIdentity& identity) {
  return "size " + std::to_string(identity.size) + ", sha256 " + Sha256Text(identity.sha256);
}

// What a run shares: the target, where its copy goes and how, the
// temporary files it makes and, for a patch that names its files, the
// identity the patched copy must have.
struct Run {
  const TargetFile& target;
  const std::string& targetName;
  const Destination& destination;
  const ApplyOptions& options;
  TemporaryFiles& files;
  std::optional<FileIdentity> result = std::nullopt;
};

ApplyOutcome TargetChanged(const Run& run) {
  return Refused(run.targetName, "changed while it was patched; nothing written");
}

// Puts the written copy in the destination's place, unless the target is
// no longer the file that was copied as it was.
ApplyOutcome Commit(const Run& run, ReplacementFile& file) {
  const Destination& destination = run.destination;
  const ReplacementFile::Kept kept{destination.mode, destination.owner, destination.replacesAFile,
                                   run.options.refusedAttributes};
  if (std::optional<std::string> problem = file.Seal(kept)) return Refused(destination.shownName, std::move(*problem));
  if (run.result) {
    // What was written, read back from the disk's copy, must be the file
    // the patch was made to give.
    const std::optional<FileIdentity> written = IdentityOf(file);
    if (!written || written->size != run.result->size || written->sha256 != run.result->sha256) {
      return Refused(run.targetName, "the patched copy is not the file this patch makes (" +
                                         (written ? IdentityText(*written) : std::string("unreadable")) +
                                         "); nothing written");
    }
  }
  if (!run.target.Unchanged()) return TargetChanged(run);
  if (std::optional<std::string> problem = file.Replace()) return Refused(destination.shownName, std::move(*problem));
  return {};
}

ApplyOutcome WritePatched(const Run& run, const Patch& patch) {
  const Destination& destination = run.destination;
  std::variant<ReplacementFile, std::string> created = ReplacementFile::Create(destination.path, run.files);
  if (auto* problem = std::get_if<std::string>(&created)) return Refused(destination.shownName, std::move(*problem));
  ReplacementFile& file = std::get<ReplacementFile>(created);
  switch (CopyPatched(run.target, patch, file)) {
    case CopyResult::kCopied: break;
    case CopyResult::kReadFailed: return Refused(run.targetName, "cannot be read");
    case CopyResult::kGaveUp:  // only a copy beside the reading of the patch gives up
    case CopyResult::kTargetChanged: return TargetChanged(run);
    case CopyResult::kWriteFailed: return Refused(destination.shownName, "cannot write: " + file.WriteError());
  }
  return Commit(run, file);
}

// The patched copy written while the patch is still read, so that the
// two overlap. It is kept only when the patch is good and every run held
// its old bytes; anything else is told by the ordinary steps after the
// patch is read, which write again where they must.
class EarlyCopy {
 public:
  explicit EarlyCopy(const Run& run) {
    const TargetFile& target = run.target;
    std::variant<ReplacementFile, std::string> created = ReplacementFile::Create(run.destination.path, run.files);
    auto* file = std::get_if<ReplacementFile>(&created);
    if (file == nullptr) return;
    file_.emplace(std::move(*file));
    try {
      copier_ = std::thread([this, &target] {
        result_ = GivingUpWithoutMemory([&] { return CopyPatchedWhileRead(target, live_, *file_); });
      });
    } catch (const std::system_error&) {
      file_.reset();  // no thread: the copy is made after the patch is read
      return;
    }
    try {
      laterCopier_ = std::thread([this, &target] {
        laterResult_ = GivingUpWithoutMemory([&] { return CopyLaterPartWhileRead(target, laterLive_, *file_); });
      });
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
  LiveRuns* Live() { return copier_.joinable() ? &live_ : nullptr; }
  // Where the runs of a patch's later part go when it is read in two parts.
  LiveRuns* LaterLive() { return copier_.joinable() && laterCopier_.joinable() ? &laterLive_ : nullptr; }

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
  // A copy that runs out of memory leaves the copy to the ordinary steps,
  // which then tell it.
  template <typename Copy>
  CopyResult GivingUpWithoutMemory(Copy copy) {
    try {
      return copy();
    } catch (const std::bad_alloc&) {
      return CopyResult::kGaveUp;
    }
  }

  void Stop() {
    // A patch that could not be opened never reached its runs' end.
    for (LiveRuns* live : {&live_, &laterLive_}) {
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

  LiveRuns live_;
  LiveRuns laterLive_;
  std::optional<ReplacementFile> file_;
  CopyResult result_ = CopyResult::kGaveUp;
  CopyResult laterResult_ = CopyResult::kGaveUp;
  std::thread copier_;
  std::thread laterCopier_;
  std::optional<PeriodicFlush> flushing_;  // stopped before the file is given up
};

// How far a target that neither holds every run's old bytes nor every
// run's new bytes got; "" for one that does.
std::string HowFarText(const Patch& patch, const TargetCheck& check) {
  if (check.neitherRuns > 0) {
    const PatchRun& run = *check.firstNeither;
    return CountOf(check.neitherRuns, check.runs, {"matches", "match"}) + " neither side (first at offset " +
           OffsetText(run.offset) + ": expected " + ShownHex(patch.Old(run), run.length) + ", found " +
           ShownHex(check.neitherFound, run.length) + ")";
  }
  if (check.newRuns > 0 && check.firstOld != nullptr) {
    return "half applied: " + CountOf(check.newRuns, check.runs, {"holds", "hold"}) +
           " the new bytes (first old one at offset " + OffsetText(check.firstOld->offset) + ")";
  }
  return "";
}

ApplyOutcome TargetRefusal(const std::string& targetName, const Patch& patch, const TargetCheck& check) {
  switch (check.state) {
    case TargetState::kApplies: break;
    case TargetState::kAlreadyApplied: return {ApplyStatus::kAlreadyApplied, targetName, "already applied"};
    case TargetState::kReadFailed: return Refused(targetName, "cannot be read");
    case TargetState::kMismatch: return Refused(targetName, HowFarText(patch, check));
  }
  return {};
}

// The sides of a patch that names its files, in the direction applied.
struct Sides {
  FileIdentity from;
  FileIdentity to;
};

Sides SidesOf(const FilesLine& files, bool revert) {
  const FileIdentity first{files.size1, files.sha256_1};
  const FileIdentity second{files.size2, files.sha256_2};
  return revert ? Sides{second, first} : Sides{first, second};
}

bool operator==(const FileIdentity& a, const FileIdentity& b) { return a.size == b.size && a.sha256 == b.sha256; }

// A patch that names its files applies only to the file it was made
// from: a refusal for any other target, telling how far its runs got, or
// "already applied" for the file it makes. Nothing for the right file.
std::optional<ApplyOutcome> IdentityRefusal(const TargetFile& target, const std::string& targetName, const Patch& patch,
                                            const Sides& sides) {
  const std::optional<FileIdentity> identity = IdentityOf(target);
  if (!identity) return Refused(targetName, "cannot be read");
  if (*identity == sides.from) return std::nullopt;
  if (*identity == sides.to) return ApplyOutcome{ApplyStatus::kAlreadyApplied, targetName, "already applied"};
  std::string text = "not the file this patch was made from (" + IdentityText(*identity) + ")";
  const TargetCheck check = CheckTarget(target, patch);
  if (check.state == TargetState::kMismatch) {
    text += "; " + HowFarText(patch, check);
  } else if (check.state == TargetState::kApplies && check.runs > 0) {
    text += "; every run holds its old bytes (--force applies them)";
  } else if (check.state == TargetState::kAlreadyApplied && check.runs > 0) {
    text += "; every run holds its new bytes";
  }
  return Refused(targetName, text);
}

}  // namespace

namespace {

ApplyOutcome ApplyTo(const PatchSource& source, const TargetFile& target, const std::string& targetName,
                     const ApplyOptions& options, TemporaryFiles& files) {
  const std::variant<Destination, ApplyOutcome> destination = ChooseDestination(targetName, options, target.Facts());
  const Destination* chosen = std::get_if<Destination>(&destination);
  const Destination none;
  Run run{target, targetName, chosen != nullptr ? *chosen : none, options, files};

  const PatchStream stream(source);
  if (!stream.Error().empty()) return Refused(source.name, stream.Error());
  // A .1337 file is read whole before anything is copied: its bytes may
  // come in any order.
  const bool debuggerFile = Starts1337(stream.Get());
  std::optional<ImageModel> rvas;
  if (debuggerFile) {
    rvas = ReadPeRvaMap(target);
    if (!rvas) return Refused(targetName, "not a PE image (a .1337 patch counts RVAs in one)");
  }

  std::optional<EarlyCopy> early;
  if (!options.dryRun && chosen != nullptr && !debuggerFile) early.emplace(run);

  std::variant<Patch, PatchError> read =
      debuggerFile ? Read1337Patch(stream.Get(), options.revert, *rvas, target.Facts().size)
                   : ReadPatch(stream.Get(), options.revert, target.Facts().size, early ? early->Live() : nullptr,
                               early ? early->LaterLive() : nullptr);
  const Patch* patch = std::get_if<Patch>(&read);
  ReplacementFile* copied = early ? early->Finish(patch) : nullptr;
  if (copied == nullptr) early.reset();
  if (const auto* bad = std::get_if<PatchError>(&read)) {
    const std::string text = bad->namesTarget ? bad->text + " " + targetName : bad->text;
    if (bad->line == 0) return Refused(source.name, text);
    return Refused(source.name + ":" + std::to_string(bad->line), text);
  }
  if (patch->Files() && !options.force) {
    const Sides sides = SidesOf(*patch->Files(), options.revert);
    if (std::optional<ApplyOutcome> refusal = IdentityRefusal(target, targetName, *patch, sides)) return *refusal;
    run.result = sides.to;
  }
  if (copied != nullptr) return Commit(run, *copied);

  ApplyOutcome checked = TargetRefusal(targetName, *patch, CheckTarget(target, *patch));
  if (checked.status != ApplyStatus::kApplied) return checked;
  if (const auto* refusal = std::get_if<ApplyOutcome>(&destination)) return *refusal;
  if (options.dryRun) return {};
  return WritePatched(run, *patch);
}

}  // namespace

ApplyOutcome Apply(const PatchSource& source, const std::string& targetName, const ApplyOptions& options) {
  // A size limit must fail the write, not kill the program with the
  // temporary file still in place; so must the signals that end it.
  ::signal(SIGXFSZ, SIG_IGN);
  TemporaryFiles files;
  const RemoveOnSignals removing(files);
  try {
    std::variant<TargetFile, std::string> opened = TargetFile::Open(targetName);
    if (auto* problem = std::get_if<std::string>(&opened)) return Refused(targetName, std::move(*problem));
    return ApplyTo(source, std::get<TargetFile>(opened), targetName, options, files);
  } catch (const std::bad_alloc&) {
    // Whatever was made meanwhile is gone with the stack.
    return Refused(targetName, "out of memory; nothing written");
  }
}

}  // namespace varomby::apply
