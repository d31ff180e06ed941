/*
 * Runs the patch subcommand. It parses the format and two paths, then writes the differences in
 * one of three forms. jsonl reuses the JSON row output and adds a last line with both files' sizes
 * and SHA-256 digests, which observers gather from each block the comparison reads. 1337 and xxd
 * go through BytewiseRows, which turns whole runs and run pieces alike into stretches of bytes
 * with their offsets. Each form appends lines to a GatheredLines text, handed to the staged output
 * in large pieces, and End hands out the rest.
 */
#include "cli/patch_command.h"

#include <cinttypes>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/compare_command.h"
#include "cli/json_writer.h"
#include "cli/message_text.h"
#include "cli/staged_output.h"
#include "common/hex_digits.h"
#include "common/sha256.h"
#include "image/image_model.h"
#include "pe/pe_reader.h"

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
    // A lone "-" and every argument after "--" count as paths, even when they begin with a dash.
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
        // The next argument is taken as the name even when it begins with a dash.
        name = args[++i];
      } else {
        // Nine is the length of "--format=".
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
  // Help skips the check on the number of paths.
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
  // The lambda reads the observers by reference, so they must live until RunJsonRows returns.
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

// Lines gathered in one text and handed out in large pieces.
class GatheredLines {
 public:
  std::string& Text() { return text_; }
  // Hands the text out once it is large, or at the end.
  void HandWhenLarge() {
    // Text is held until it reaches kHandBytes, so output goes out in large pieces.
    if (text_.size() >= StagedOutput::kHandBytes) HandAll();
  }
  void HandAll() {
    // Hand may take the text's storage; the clear leaves an empty text either way.
    if (out_ != nullptr && !text_.empty()) out_->Hand(text_, text_.size());
    text_.clear();
  }
  void SetOutput(StagedOutput& out) { out_ = &out; }

 private:
  StagedOutput* out_ = nullptr;
  std::string text_;
};

// Both sides' bytes of a run, taken whole or in pieces, handed on as pieces
// with the offset of each: what the one-line-per-byte forms need.
class BytewiseRows : public PatchRows {
 public:
  bool OnRun(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override {
    return OnBytes(offset, first, second) && OnEnd();
  }
  bool TakesRunPieces() const override { return true; }
  bool OnRunPiece(std::uint64_t runOffset, std::span<const std::uint8_t> first,
                  std::span<const std::uint8_t> second) override {
    // The first piece of a run fixes its offset, and each piece moves it on. A run at 0x100 in
    // pieces of 4 gives offsets 0x100, then 0x104.
    if (!inRun_) pieceAt_ = runOffset;
    inRun_ = true;
    const bool kept = OnBytes(pieceAt_, first, second);
    // Both sides are taken to be the same length, so the first side's size sets the step.
    pieceAt_ += first.size();
    return kept;
  }
  bool OnRunEnd(std::uint64_t, std::uint64_t) override {
    inRun_ = false;
    return OnEnd();
  }

 protected:
  // `first.size()` bytes of both sides at `offset`, the next of their run.
  virtual bool OnBytes(std::uint64_t offset, std::span<const std::uint8_t> first,
                       std::span<const std::uint8_t> second) = 0;
  // The run's end.
  virtual bool OnEnd() { return true; }

 private:
  bool inRun_ = false;
  std::uint64_t pieceAt_ = 0;
};

// The debugger's patch file: ">NAME", then "RVA:OLD->NEW" for each byte.
class Rows1337 final : public BytewiseRows {
 public:
  std::optional<std::string> Begin(const ByteSource& first, const std::string& path1, std::uint64_t,
                                   StagedOutput& out) override {
    // The first file's image maps each file offset to its RVA. There is no model when the file is
    // not a PE image.
    rvas_ = ReadPeRvaMap(first);
    if (!rvas_) return EscapeMessageText(path1) + ": not a PE image (the 1337 format counts RVAs in one)";
    const std::string name = std::filesystem::path(path1).filename().string();
    // A line break in the name would split the ">NAME" line.
    if (name.find_first_of("\r\n") != std::string::npos) {
      return EscapeMessageText(path1) + ": a name with a line break cannot stand on a .1337 line";
    }
    lines_.SetOutput(out);
    lines_.Text() += ">" + name + "\n";
    return std::nullopt;
  }

  std::optional<std::string> End() override {
    lines_.HandAll();
    return problem_;
  }

 private:
  bool OnBytes(std::uint64_t offset, std::span<const std::uint8_t> first,
               std::span<const std::uint8_t> second) override {
    std::string& text = lines_.Text();
    for (std::size_t i = 0; i < first.size(); ++i) {
      // The RVA is looked up byte by byte, since adjacent offsets may lie in different sections.
      const std::optional<std::uint64_t> rva = rvas_->VirtualAddressOf(offset + i);
      if (!rva) {
        // The problem is kept for End to return, and false stops the comparison.
        problem_ = "the byte at offset " + OffsetText(offset + i) +
                   " lies outside every section and the headers: it has no RVA for the 1337 format";
        return false;
      }
      // A line is the RVA in hex, a colon, the old byte, "->" and the new byte.
      text += HexNumber(*rva);
      text += ':';
      AppendHexByte(first[i], text);
      text += "->";
      AppendHexByte(second[i], text);
      text += '\n';
    }
    lines_.HandWhenLarge();
    return true;
  }

  static std::string OffsetText(std::uint64_t offset) { return "0x" + HexNumber(offset); }

  std::optional<ImageModel> rvas_;
  GatheredLines lines_;
  std::optional<std::string> problem_;
};

// Lines of xxd's dump that its reverse mode writes in place: the offset in
// eight or more lower-case digits, then at most 16 of the second file's
// bytes in groups of two.
class RowsXxd final : public BytewiseRows {
 public:
  std::optional<std::string> Begin(const ByteSource&, const std::string&, std::uint64_t, StagedOutput& out) override {
    lines_.SetOutput(out);
    return std::nullopt;
  }
  std::optional<std::string> End() override {
    lines_.HandAll();
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kLineBytes = 16;

  bool OnBytes(std::uint64_t offset, std::span<const std::uint8_t>, std::span<const std::uint8_t> second) override {
    for (std::size_t i = 0; i < second.size(); ++i) {
      // The first byte of each line fixes its offset. OnEnd writes the unfinished line, so a line
      // never spans two runs.
      if (line_.empty()) lineOffset_ = offset + i;
      line_.push_back(second[i]);
      // A run of 20 bytes at 0x40 gives a full line at 0x40, then a line of 4 bytes at 0x50 when
      // the run ends.
      if (line_.size() == kLineBytes) WriteLine();
    }
    lines_.HandWhenLarge();
    return true;
  }
  bool OnEnd() override {
    WriteLine();
    return true;
  }

  void WriteLine() {
    if (line_.empty()) return;
    char offset[24];
    // %08 pads to eight digits; a larger offset takes more digits.
    std::snprintf(offset, sizeof offset, "%08" PRIx64 ":", lineOffset_);
    std::string& text = lines_.Text();
    text += offset;
    for (std::size_t i = 0; i < line_.size(); ++i) {
      // A space opens each pair of bytes, as in "00000040: 4142 43".
      if (i % 2 == 0) text += ' ';
      text += kLowerHexDigits[line_[i] >> 4];
      text += kLowerHexDigits[line_[i] & 15];
    }
    text += '\n';
    line_.clear();
  }

  GatheredLines lines_;
  std::vector<std::uint8_t> line_;  // the bytes of the line being gathered
  std::uint64_t lineOffset_ = 0;
};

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
  // jsonl leaves the switch and is written after it.
  switch (options->format) {
    case PatchFormat::kJsonLines: break;
    case PatchFormat::k1337: {
      Rows1337 rows;
      return RunPatchRows(options->paths[0], options->paths[1], rows, out, err);
    }
    case PatchFormat::kXxd: {
      RowsXxd rows;
      return RunPatchRows(options->paths[0], options->paths[1], rows, out, err);
    }
  }
  return WriteJsonLinesPatch(*options, out, err);
}

}  // namespace varomby::cli
