/*
 * Runs `varomby-cli apply`. ParseApplyOptions turns the arguments into the patch name, target and
 * apply::ApplyOptions. RunApplyCommand then hands them to apply::Apply and Report maps the outcome
 * to the exit status. Every refusal, whether from parsing or from the outcome, is one line on
 * `err` through Refuse, with status 2. Only help and a successful or already-made patch give 0.
 */
#include "cli/apply_command.h"

#include <optional>
#include <string>
#include <vector>

#include "apply/apply.h"
#include "cli/message_text.h"

namespace varomby::cli {
namespace {

constexpr int kExitApplied = 0;
constexpr int kExitRefused = 2;

struct ApplyCommandOptions {
  apply::ApplyOptions apply;
  bool help = false;
  std::string patch;
  std::string target;
};

// Writes "varomby-cli apply: " and the parts, escaped where they come from
// outside, as one line; the refusal status.
int Refuse(std::FILE* err, std::string_view name, const std::string& message) {
  // With an empty name no ": " follows it, e.g. name "a.bin" and message "x" give "varomby-cli
  // apply: a.bin: x".
  std::fprintf(err, "varomby-cli apply: %s%s%s\n", EscapeMessageText(name).c_str(), name.empty() ? "" : ": ",
               message.c_str());
  return kExitRefused;
}

std::optional<ApplyCommandOptions> ParseApplyOptions(std::span<const std::string_view> args, std::FILE* err) {
  ApplyCommandOptions options;
  std::vector<std::string_view> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone "-" is the standard-input name, and after "--" every argument counts as positional.
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      positional.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--revert") {
      options.apply.revert = true;
    } else if (arg == "--dry-run") {
      options.apply.dryRun = true;
    } else if (arg == "--force") {
      options.apply.force = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 == args.size()) {
        Refuse(err, "", "option '" + std::string(arg) + "' needs a file name");
        return std::nullopt;
      }
      options.apply.output = std::string(args[++i]);
    } else if (arg.starts_with("--output=")) {
      // Skips the 9 characters of "--output=", so "--output=" alone gives an empty name that is
      // refused below.
      options.apply.output = std::string(arg.substr(9));
    } else if (arg.starts_with("-o")) {
      // The exact "-o" was matched above, so this is the attached form, e.g. "-oout.bin" gives
      // "out.bin".
      options.apply.output = std::string(arg.substr(2));
    } else {
      Refuse(err, "", "unknown option '" + EscapeMessageText(arg) + "' (try --help)");
      return std::nullopt;
    }
  }
  // With help no positional arguments are needed.
  if (options.help) return options;
  if (positional.size() != 2 || (options.apply.output && options.apply.output->empty())) {
    Refuse(err, "", "usage: varomby-cli apply [--revert] [--dry-run] [--force] [-o OUT] PATCH TARGET");
    return std::nullopt;
  }
  options.patch = positional[0];
  options.target = positional[1];
  return options;
}

// Writes the outcome's line, unless applied; the command's status.
int Report(const apply::ApplyOutcome& outcome, std::FILE* err) {
  if (outcome.status == apply::ApplyStatus::kApplied) return kExitApplied;
  // The message may hold a file's name.
  Refuse(err, outcome.subject, EscapeMessageText(outcome.message));
  // An already-applied patch still writes its line but exits with 0.
  return outcome.status == apply::ApplyStatus::kAlreadyApplied ? kExitApplied : kExitRefused;
}

}  // namespace

void PrintApplyUsage(std::FILE* stream, std::string_view lead) {
  std::fprintf(stream, "%.*svaromby-cli apply [--revert] [--dry-run] [--force] [-o OUT] PATCH TARGET\n",
               static_cast<int>(lead.size()), lead.data());
  std::fprintf(stream,
               "Applies a patch (PATCH, - for standard input) to TARGET: the JSON Lines of\n"
               "`varomby-cli patch` or `varomby-cli --json FILE1 FILE2`, or a debugger's .1337\n"
               "file (told by its first line, \">NAME\"; its RVAs are mapped through TARGET's\n"
               "sections). Every run's hex1 bytes are checked at its offset and all runs are\n"
               "replaced by their hex2 bytes, or none. --revert puts hex1 back where hex2 is.\n"
               "A patch from `varomby-cli patch` names its files by size and SHA-256: a\n"
               "TARGET that is neither file is refused, the file it makes is left alone as\n"
               "already applied, and the patched copy must be that file; --force checks only\n"
               "the runs. The patched file replaces TARGET whole (a symbolic link is\n"
               "followed; a TARGET with other hard links is refused), or goes to OUT with -o.\n"
               "--dry-run only checks. A TARGET that already holds every new byte is left\n"
               "alone (exit 0). Exit status 2, with one line, for a bad patch, a mismatch\n"
               "(\"half applied: 3 of 8 runs hold the new bytes (first old one at offset\n"
               "0x40D)\") or a failed write; TARGET is then left as it was.\n");
}

int RunApplyCommand(std::span<const std::string_view> args, std::FILE* out, std::FILE* err) {
  // stdin serves as the input for a PATCH of "-".
  return RunApplyCommand(args, stdin, out, err);
}

int RunApplyCommand(std::span<const std::string_view> args, std::FILE* in, std::FILE* out, std::FILE* err) {
  const std::optional<ApplyCommandOptions> options = ParseApplyOptions(args, err);
  if (!options) return kExitRefused;
  if (options->help) {
    PrintApplyUsage(out, "Usage: ");
    return kExitApplied;
  }
  // The patch is read from `in` when its name is "-".
  const apply::PatchSource source{options->patch, in};
  return Report(apply::Apply(source, options->target, options->apply), err);
}

}  // namespace varomby::cli
