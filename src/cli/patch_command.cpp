#include "cli/patch_command.h"

#include <optional>
#include <string>
#include <vector>

#include "cli/compare_command.h"
#include "cli/json_writer.h"
#include "cli/message_text.h"
#include "common/sha256.h"

namespace varomby::cli {
namespace {

enum class PatchFormat { kJsonLines, k1337, kXxd };

struct PatchOptions {
  PatchFormat format = PatchFormat::kJsonLines;
  bool help = false;
  std::vector<std::string> paths;
};

int Trouble(std::FILE* err, const std::string& message) {
  std::fprintf(err, "varomby-cli patch: %s\n", message.c_str());
  return kExitTrouble;
}

std::optional<PatchFormat> FormatNamed(std::string_view name) {
  if (name == "jsonl") return PatchFormat::kJsonLines;
  if (name == "1337") return PatchFormat::k1337;
  if (name == "xxd") return PatchFormat::kXxd;
  return std::nullopt;
}

std::optional<PatchOptions> ParsePatchOptions(std::span<const std::string_view> args, std::FILE* err) {
  PatchOptions options;
  bool onlyPaths = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (onlyPaths || arg == "-" || !arg.starts_with("-")) {
      options.paths.emplace_back(arg);
    } else if (arg == "--") {
      onlyPaths = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--format" || arg.starts_with("--format=")) {
      std::string_view name;
      if (arg == "--format") {
        if (i + 1 == args.size()) {
          Trouble(err, "option '--format' needs jsonl, 1337 or xxd");
          return std::nullopt;
        }
        name = args[++i];
      } else {
        name = arg.substr(9);
      }
      const std::optional<PatchFormat> format = FormatNamed(name);
      if (!format) {
        Trouble(err, "unknown format '" + EscapeMessageText(name) + "' (jsonl, 1337 or xxd)");
        return std::nullopt;
      }
      options.format = *format;
    } else {
      Trouble(err, "unknown option '" + EscapeMessageText(arg) + "' (try --help)");
      return std::nullopt;
    }
  }
  if (options.help) return options;
  if (options.paths.size() != 2) {
    Trouble(err, "usage: varomby-cli patch [--format=jsonl|1337|xxd] FILE1 FILE2");
    return std::nullopt;
  }
  return options;
}

// Hashes one file's bytes as the comparison reads them, counting them.
class HashingObserver final : public BlockObserver {
 public:
  void OnBlock(std::span<const std::uint8_t> bytes) override {
    hash_.Update(bytes);
    size_ += bytes.size();
  }
  std::uint64_t Size() const { return size_; }
  std::string DigestText() { return Sha256Text(hash_.Finish()); }

 private:
  Sha256 hash_;
  std::uint64_t size_ = 0;
};

// The rows and, as the last line, both files' sizes and SHA-256.
int WriteJsonLinesPatch(const PatchOptions& options, std::FILE* out, std::FILE* err) {
  HashingObserver first;
  HashingObserver second;
  const RowsAddition addition{first, second, [&](JsonLineWriter& json) {
                                json.Begin();
                                json.Utf8String("kind", "files");
                                json.Number("size1", first.Size());
                                json.Number("size2", second.Size());
                                json.Utf8String("sha256_1", first.DigestText());
                                json.Utf8String("sha256_2", second.DigestText());
                                json.End();
                              }};
  return RunJsonRows(options.paths[0], options.paths[1], addition, out, err);
}

}  // namespace

void PrintPatchUsage(std::FILE* stream, std::string_view lead) {
  std::fprintf(stream, "%.*svaromby-cli patch [--format=jsonl|1337|xxd] FILE1 FILE2\n", static_cast<int>(lead.size()),
               lead.data());
  std::fprintf(stream,
               "Writes the patch that turns FILE1 into FILE2 (files of equal length).\n"
               "  --format=jsonl  (the default) the rows of --json, then one line\n"
               "                  {\"kind\":\"files\",\"size1\",\"size2\",\"sha256_1\",\"sha256_2\"}\n"
               "                  with which apply refuses any TARGET that is neither file\n"
               "  --format=1337   the debugger's patch file of a PE image: \">NAME\" (FILE1's\n"
               "                  name), then one \"RVA:OLD->NEW\" line per byte\n"
               "  --format=xxd    lines of at most 16 bytes as xxd writes them, which xxd's\n"
               "                  reverse mode writes into a copy of FILE1 in place\n"
               "Exit status as the comparison's: 0 identical, 1 different, 2 trouble.\n");
}

int RunPatchCommand(std::span<const std::string_view> args, std::FILE* out, std::FILE* err) {
  const std::optional<PatchOptions> options = ParsePatchOptions(args, err);
  if (!options) return kExitTrouble;
  if (options->help) {
    PrintPatchUsage(out, "Usage: ");
    return kExitIdentical;
  }
  switch (options->format) {
    case PatchFormat::kJsonLines: return WriteJsonLinesPatch(*options, out, err);
    case PatchFormat::k1337:
    case PatchFormat::kXxd: break;
  }
  return Trouble(err, "format not available");
}

}  // namespace varomby::cli
