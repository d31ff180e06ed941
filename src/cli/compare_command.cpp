/*
 * Parses the compare command's arguments into Options, checks that they agree, then compares two
 * files of equal length and sends each differing run to one sink: a RowPrinter, a RowStatistics
 * for --stat, or a patch's PatchRows. Output goes through a StagedOutput that is committed only
 * after the comparison and every later check have passed. The first file's image model is read
 * either before the comparison, when instructions are listed, or beside it through
 * RowsAwaitingModel. --ignore wraps the sink in an IgnoredRunsFilter, and the runs it drops are
 * subtracted before the exit status is chosen. RunJsonRows and RunPatchRows take the same Compare
 * path with options set in code rather than parsed.
 */
#include "cli/compare_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/apply_command.h"
#include "cli/call_command.h"
#include "cli/context_output.h"
#include "cli/functions_command.h"
#include "cli/long_run.h"
#include "cli/message_text.h"
#include "cli/patch_command.h"
#include "cli/progress_bar.h"
#include "cli/row_fields.h"
#include "cli/row_printer.h"
#include "cli/row_statistics.h"
#include "cli/rows_awaiting_model.h"
#include "cli/staged_output.h"
#include "common/texts.h"
#include "common/version.h"
#include "compare/compared_files.h"
#include "compare/diff_engine.h"
#include "compare/ignored_runs.h"
#include "context/row_listing.h"

namespace varomby::cli {
namespace {

// 64 MiB, that is 67,108,864 bytes: only longer files get a progress bar, and only when --quiet is
// absent and standard error is a terminal.
constexpr std::uint64_t kProgressThreshold = 64ull * 1024 * 1024;

// Extends RowOptions so that Compare can copy the row part into a RowOptions. A negative context
// or listing count means the option was not given, since OptionsAgree and Compare only test for
// counts of 0 or more.
struct Options : RowOptions {
  bool help = false;
  bool version = false;
  bool noColor = false;
  bool stat = false;                // --stat: counts instead of rows
  bool raw = false;                 // --raw: the log's bytes on a terminal too
  std::vector<NoiseClass> ignored;  // --ignore=CLASS,...: in the order given, each once
  std::vector<std::string> paths;
  // Set only by RunJsonRows, never by a command-line option.
  const RowsAddition* addition = nullptr;  // a patch's, with --json
  // Set only by RunPatchRows; when it is set, Compare hands the whole comparison to
  // WritePatchRows.
  PatchRows* patchRows = nullptr;          // a patch's rows instead of the comparison's
};

// Looks for an exact match of the flag among RowFieldExtensions(); nullptr lets ApplyOption go on
// to the count options.
const RowFieldExtension* FindExtension(std::string_view flag) {
  for (const RowFieldExtension& extension : RowFieldExtensions()) {
    if (extension.flag == flag) return &extension;
  }
  return nullptr;
}

// The N of `--name=N`: a decimal number from 0 to kMaxContextCount.
std::optional<int> ContextCount(std::string_view text) {
  // At most two characters, which also keeps the int from overflowing: "12" gives 1*10+2 = 12,
  // while "064" is refused even though its value would fit, and an empty count is refused too.
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxContextCount) return std::nullopt;
  return value;
}

enum class OptionResult { kApplied, kUnknown, kBadCount };

// --context=N and --listing[=N]; Unknown for any other option.
OptionResult ApplyCountOption(std::string_view arg, Options& options) {
  // With no '=', substr(0, npos) is the whole argument, so "--listing" alone takes
  // kDefaultListingCount, while "--context" alone or "--listing=" with nothing after it gives
  // kBadCount. "--contextx=3" has the name "--contextx" and is unknown.
  const std::size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  int* target = name == "--context" ? &options.context : name == "--listing" ? &options.listing : nullptr;
  if (target == nullptr) return OptionResult::kUnknown;
  if (equals == std::string_view::npos && name == "--listing") {
    *target = kDefaultListingCount;
    return OptionResult::kApplied;
  }
  const std::optional<int> count =
      equals == std::string_view::npos ? std::nullopt : ContextCount(arg.substr(equals + 1));
  if (!count) return OptionResult::kBadCount;
  *target = *count;
  return OptionResult::kApplied;
}

// Applies one option.
OptionResult ApplyOption(std::string_view arg, Options& options) {
  // Exact flags are tried first, then the extension flags, then the two count options;
  // ApplyCountOption is what reports any text that matches none of them as unknown.
  if (arg == "--json") {
    options.json = true;
  } else if (arg == "-s" || arg == "--quiet") {
    options.quiet = true;
  } else if (arg == "-C" || arg == "--demangle") {
    options.demangle = true;
  } else if (arg == "-h" || arg == "--help") {
    options.help = true;
  } else if (arg == "--version") {
    options.version = true;
  } else if (arg == "--no-color") {
    options.noColor = true;
  } else if (arg == "--stat") {
    options.stat = true;
  } else if (arg == "--raw") {
    options.raw = true;
  } else if (const RowFieldExtension* extension = FindExtension(arg)) {
    options.extensions.push_back(extension);
  } else {
    return ApplyCountOption(arg, options);
  }
  return OptionResult::kApplied;
}

// Adds the classes of `--ignore=CLASS[,CLASS...]`; false after a message
// on `err` for a missing or unknown class.
bool ApplyIgnore(std::string_view arg, Options& options, std::FILE* err) {
  // "--ignore" without '=' is eight characters long, so min(8, 9) = 8 leaves an empty list and the
  // message below, exactly as "--ignore=" does.
  std::string_view list = arg.substr(std::min(arg.size(), std::string_view("--ignore=").size()));
  if (list.empty()) {
    std::fprintf(err, "varomby-cli: --ignore needs classes: timestamp, checksum, build-id, signature (try --help)\n");
    return false;
  }
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    const std::optional<NoiseClass> kind = NoiseClassNamed(name);
    if (!kind) {
      std::fprintf(err, "varomby-cli: unknown class '%s' for --ignore (timestamp, checksum, build-id, signature)\n",
                   EscapeMessageText(name).c_str());
      return false;
    }
    // Each class is kept once, in the order it first appears: "checksum,timestamp,checksum" gives
    // checksum, then timestamp.
    if (std::find(options.ignored.begin(), options.ignored.end(), *kind) == options.ignored.end()) {
      options.ignored.push_back(*kind);
    }
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

// A message on `err` for options that cannot go together; false then.
bool OptionsAgree(const Options& options, std::FILE* err) {
  // The rules are checked in this order and only the first one broken is reported; for extension
  // flags the message names the first one given.
  if (!options.json && !options.extensions.empty()) {
    std::fprintf(err, "varomby-cli: %s needs --json\n", EscapeMessageText(options.extensions.front()->flag).c_str());
    return false;
  }
  if (!options.json && options.context >= 0) {
    std::fprintf(err, "varomby-cli: --context needs --json\n");
    return false;
  }
  if (options.json && options.listing >= 0) {
    std::fprintf(err, "varomby-cli: --listing cannot be combined with --json\n");
    return false;
  }
  // When --stat comes with both --json and --listing, the --json rule above has already failed, so
  // this message can name only one of the two.
  if (options.stat && (options.json || options.listing >= 0)) {
    std::fprintf(err, "varomby-cli: --stat cannot be combined with %s\n", options.json ? "--json" : "--listing");
    return false;
  }
  return true;
}

// The options, or nothing after a message on `err`.
std::optional<Options> ParseOptions(std::span<const std::string_view> args, std::FILE* err) {
  // After "--" every argument is a path. A lone "-" is always a path because an option needs more
  // than one character. --ignore is handled before ApplyOption because it carries a list of
  // classes.
  Options options;
  bool onlyPaths = false;
  for (const std::string_view arg : args) {
    if (!onlyPaths && arg == "--") {
      onlyPaths = true;
    } else if (!onlyPaths && (arg == "--ignore" || arg.starts_with("--ignore="))) {
      if (!ApplyIgnore(arg, options, err)) return std::nullopt;
    } else if (!onlyPaths && arg.size() > 1 && arg.front() == '-') {
      const OptionResult result = ApplyOption(arg, options);
      if (result == OptionResult::kUnknown) {
        std::fprintf(err, "varomby-cli: unknown option '%s' (try --help)\n", EscapeMessageText(arg).c_str());
        return std::nullopt;
      }
      if (result == OptionResult::kBadCount) {
        std::fprintf(err, "varomby-cli: %s needs a count from 0 to %d (try --help)\n",
                     EscapeMessageText(arg.substr(0, arg.find('='))).c_str(), kMaxContextCount);
        return std::nullopt;
      }
    } else {
      options.paths.emplace_back(arg);
    }
  }
  // Help and version return before the agreement and path-count checks, so "--help" with any
  // number of paths still prints the help.
  if (options.help || options.version) return options;
  if (!OptionsAgree(options, err)) return std::nullopt;
  if (options.paths.size() != 2) {
    std::fprintf(err, "varomby-cli: expected two files to compare (try --help)\n");
    return std::nullopt;
  }
  return options;
}

// The path is escaped and printed right after `what`, so callers end `what` with ": " when they
// pass a path.
int Trouble(std::FILE* err, const char* what, const std::string& path = {}) {
  std::fprintf(err, "varomby-cli: %s%s\n", what, EscapeMessageText(path).c_str());
  return kExitTrouble;
}

// Two files of different lengths: both lengths, and for two builds of one
// format the command that compares them function by function.
int LengthsDiffer(std::FILE* err, const OpenedFiles& opened, const std::string& path1, const std::string& path2) {
  // The line is left open so that the suggestion below can be added to it; fputc ends it in both
  // cases.
  std::fprintf(err, "varomby-cli: the files differ in length (%llu and %llu bytes)",
               static_cast<unsigned long long>(opened.firstLength),
               static_cast<unsigned long long>(opened.secondLength));
  if (opened.bothImagesOfOneFormat) {
    std::fprintf(err, "; varomby-cli functions %s %s compares two builds", EscapeMessageText(path1).c_str(),
                 EscapeMessageText(path2).c_str());
  }
  std::fputc('\n', err);
  return kExitTrouble;
}

// The input that is the very file standard output goes to (same device and
// inode), if any: rows written into it would destroy it while it is read.
const std::string* InputThatIsOutput(const Options& options, std::FILE* out) {
  // Only a regular file or block device as output can be the same file as an input; for a pipe or
  // terminal there is nothing to check. stat follows symbolic links, so a link to the output file
  // is caught too, and a path that cannot be stat'ed is left for OpenComparedFiles to report.
  struct stat output {};
  if (::fstat(::fileno(out), &output) != 0 || !(S_ISREG(output.st_mode) || S_ISBLK(output.st_mode))) return nullptr;
  for (const std::string& path : options.paths) {
    struct stat input {};
    if (::stat(path.c_str(), &input) == 0 && input.st_dev == output.st_dev && input.st_ino == output.st_ino) {
      return &path;
    }
  }
  return nullptr;
}

// Ends a command whose output is all written: trouble when it cannot be.
int FinishOutput(std::FILE* out, std::FILE* err) {
  // The success status of --help and --version, which compare nothing.
  if (std::fflush(out) != 0 || std::ferror(out) != 0) return Trouble(err, "cannot write the output");
  return kExitIdentical;
}

// The message of a comparison that ended early: trouble; nothing for one
// that completed or was stopped by its sink.
std::optional<int> ComparisonTrouble(DiffStatus status, const Options& options, std::FILE* err) {
  // kStopped means the sink ended the comparison on purpose, so it counts as a finish and not as
  // trouble.
  switch (status) {
    case DiffStatus::kFirstChanged:
      return Trouble(err, "file changed or unreadable while compared: ", options.paths[0]);
    case DiffStatus::kSecondChanged:
      return Trouble(err, "file changed or unreadable while compared: ", options.paths[1]);
    case DiffStatus::kStopped:
    case DiffStatus::kCompleted: break;
  }
  return std::nullopt;
}

// The stretches that --ignore leaves out: those of both files' places of
// the classes asked for. A byte is ignored when it lies in such a place of
// either file: for two builds of one layout the places coincide, and where
// they part, the header fields and table entries that locate them differ
// too and are not ignored, so the difference still shows.
IgnoredStretches IgnoredStretchesOf(const Options& options, const ComparedFiles& files) {
  // Both files' places go into one list, so a byte counts as ignored when either file has a place
  // of an asked-for class there.
  if (options.ignored.empty()) return {};
  std::vector<NoisePlace> places = ReadNoisePlaces(files.first, files.state.pair, files.length);
  const std::vector<NoisePlace> second = ReadNoisePlaces(files.second, files.state.pair, files.length);
  places.insert(places.end(), second.begin(), second.end());
  return IgnoredStretches(places, options.ignored);
}

// Each step returns before staged.Commit() when it fails, so a refused Begin, a file that changes
// during the comparison or a failed End leaves nothing committed. Zero runs means identical.
int WritePatchRows(const Options& options, ComparedFiles& files, StagedOutput& staged, std::FILE* err,
                   const CompareTuning& tuning) {
  PatchRows& rows = *options.patchRows;
  if (std::optional<std::string> problem = rows.Begin(files.first, options.paths[0], files.length, staged)) {
    return Trouble(err, problem->c_str());
  }
  const DiffSummary summary = CompareSources(files.first, files.second, files.length, rows, tuning.blockSize);
  if (std::optional<int> trouble = ComparisonTrouble(summary.status, options, err)) return *trouble;
  if (std::optional<std::string> problem = rows.End()) return Trouble(err, problem->c_str());
  if (!staged.Commit()) return Trouble(err, "cannot write the output");
  return summary.runs == 0 ? kExitIdentical : kExitDiffer;
}

int Compare(const Options& options, std::FILE* out, std::FILE* err, const CompareTuning& tuning) {
  const std::string& path1 = options.paths[0];
  const std::string& path2 = options.paths[1];
  // Checked before anything is opened or written, so an output that is also an input is never
  // truncated by the rows.
  if (const std::string* same = InputThatIsOutput(options, out)) {
    return Trouble(err, "input file is output file: ", *same);
  }
  // Rows and their fields read only the first file's model, built below; --quiet lists none.
  OpenedFiles opened = OpenComparedFiles(path1, path2, ImageModels::kNone);
  switch (opened.problem) {
    case OpenProblem::kCannotOpenFirst: return Trouble(err, "cannot open file: ", path1);
    case OpenProblem::kCannotOpenSecond: return Trouble(err, "cannot open file: ", path2);
    case OpenProblem::kLengthsDiffer: return LengthsDiffer(err, opened, path1, path2);
    case OpenProblem::kNone: break;
  }
  ComparedFiles& files = *opened.files;
  files.first.AdviseSequential();
  files.second.AdviseSequential();

  const bool showProgress = !options.quiet && files.length > kProgressThreshold && ::isatty(::fileno(err)) == 1;
  ProgressBar progress(err, files.length, showProgress);
  // A file size limit must fail the write, not kill the command with part
  // of the rows in the file.
  ::signal(SIGXFSZ, SIG_IGN);
  StagedOutput staged(out);
  if (options.patchRows != nullptr) return WritePatchRows(options, files, staged, err, tuning);
  ComparisonState& state = files.state;
  // Instructions around rows are decoded by the model's machine: it is read
  // first. Rows alone need it only when they are written: it is read beside
  // the comparison.
  const bool listsInstructions = options.context >= 0 || options.listing >= 0;
  // A model is read only when rows are written (no --quiet) and the pair has addresses; when
  // instructions are listed it must be read before the comparison starts.
  const bool readsModel = !options.quiet && state.HasAddresses();
  if (readsModel && listsInstructions) state.first = ReadImageModel(files.first, state.pair, files.length);
  // The pointer is taken before RowsAwaitingModel may fill state.first, but it points at that
  // member, so a model moved in later is the one ContextOutput sees.
  const ImageModel* model = state.HasAddresses() ? &state.first : nullptr;
  ContextOutput context(model, files.first, files.second, files.length, options.demangle);
  const bool toTerminal = ::isatty(::fileno(out)) == 1;
  const bool colour = UseColour(toTerminal, options.noColor, std::getenv("NO_COLOR"));
  RowOptions rowOptions = options;
  // Terminal text is used only on a terminal without --raw, --json or --listing; every other case
  // writes the log's own bytes.
  rowOptions.terminalText = toTerminal && !options.raw && !options.json && options.listing < 0;
  RowPrinter printer(rowOptions, state, staged, progress, tuning.longRunBytes, &context, colour);
  RowStatistics statistics(state);
  // With --stat the statistics take the runs; otherwise, and also with --quiet together with
  // --stat, the printer does.
  DiffSink& rows = options.stat && !options.quiet ? static_cast<DiffSink&>(statistics) : printer;
  const IgnoredStretches ignored = IgnoredStretchesOf(options, files);
  std::uint64_t dropped = 0;
  const auto compare = [&](DiffSink& sink) {
    // The filter is built even when nothing is ignored, so Dropped() and Status() can be read in
    // both cases; it takes part only when some stretches are ignored.
    IgnoredRunsFilter filter(ignored, sink, files.first, files.second);
    DiffSink& kept = ignored.Empty() ? sink : static_cast<DiffSink&>(filter);
    DiffSummary summary =
        options.addition == nullptr
            ? CompareSources(files.first, files.second, files.length, kept, tuning.blockSize)
            : CompareSourcesObserved(files.first, files.second, files.length, kept, options.addition->first,
                                     options.addition->second, tuning.blockSize);
    dropped = filter.Dropped();
    // A status from the filter other than completed overrides the one from the comparison, so
    // trouble the filter meets is not lost.
    if (filter.Status() != DiffStatus::kCompleted) summary.status = filter.Status();
    return summary;
  };
  DiffSummary summary;
  // The model is read beside the comparison: RowsAwaitingModel gets one function that reads it and
  // one that stores it in state.first, and Finish() is called only after the comparison has
  // returned.
  if (readsModel && !listsInstructions) {
    RowsAwaitingModel awaiting([&files] { return ReadImageModel(files.first, files.state.pair, files.length); },
                               [&state](ImageModel read) { state.first = std::move(read); }, rows);
    summary = compare(awaiting);
    awaiting.Finish();  // rows that fail to be written show in printer.Failed()
  } else {
    summary = compare(rows);
  }
  if (options.stat && !options.quiet) {
    // The statistics are known only after the last run, so their text is written after the
    // comparison.
    const std::string text = statistics.Text(options.ignored, dropped);
    staged.Write(text.data(), text.size());
  }
  // A patch's last lines are added only after a completed comparison, never after one that stopped
  // early or failed.
  if (options.addition != nullptr && summary.status == DiffStatus::kCompleted) {
    options.addition->lastLines(printer.Json());
  }
  // The printer is flushed and the progress bar cleared before any message, so a trouble line does
  // not mix with the bar.
  printer.Flush();
  progress.Clear();

  // A long run that could not be kept is reported before comparison trouble; only when both are
  // absent is the staged output committed.
  if (printer.Failed()) return Trouble(err, "cannot keep a long run in a temporary file");
  if (std::optional<int> trouble = ComparisonTrouble(summary.status, options, err)) return *trouble;
  if (!staged.Commit()) return Trouble(err, "cannot write the output");
  // Identical when every run was ignored: 3 runs with 3 dropped gives kExitIdentical, while 3 runs
  // with 2 dropped gives kExitDiffer.
  return summary.runs == dropped ? kExitIdentical : kExitDiffer;
}

}  // namespace

// Prints the compare usage, then one line per extension flag, then the other options, then the
// usage of the call, patch, apply and functions commands.
void PrintUsage(std::FILE* stream) {
  std::fprintf(stream,
               "Usage: varomby-cli [options] FILE1 FILE2\n"
               "Compares two files of equal length and lists every run of differing bytes,\n"
               "one line per run, exactly as the window's log file holds them (code page 936,\n"
               "CR LF). On a terminal the characters are shown as UTF-8, control bytes as\n"
               "their Unicode pictures, and lines end in LF; --raw keeps the log's bytes.\n"
               "\n"
               "Options:\n"
               "  --json        one JSON object per run (offset, length, position, address,\n"
               "                hex1, hex2, text1, text2, section, field, symbol; value1 and\n"
               "                value2, the field's value in each file, inside a header field)\n");
  for (const RowFieldExtension& extension : RowFieldExtensions()) {
    // The flag and help are string_views without a terminating null, so their lengths are passed
    // as precisions; the flag is padded to 13 columns to line up with the fixed option lines.
    std::fprintf(stream, "  %-13.*s %.*s\n", static_cast<int>(extension.flag.size()), extension.flag.data(),
                 static_cast<int>(extension.help.size()), extension.help.data());
  }
  std::fprintf(stream,
               "  --context=N   with --json: add context1 and context2, the whole instructions\n"
               "                around the run in both files, N (0 to 64) before and after;\n"
               "                outside code data1 and data2: the lines around the run and\n"
               "                the whole string it lies in\n"
               "  --listing[=N] a report instead of rows: each run's section, symbol, field\n"
               "                and its instructions with N (0 to 64, default 3) before and\n"
               "                after, first file's lines '- ', second's '+ '; outside code\n"
               "                a header field's value on both sides, the whole string the\n"
               "                run lies in and its hexdump -C lines; the addresses\n"
               "                instructions refer to named (<NAME>, <\"string\">), as in\n"
               "                --context\n"
               "  -C, --demangle C++ names demangled: in the listing, and in JSON as\n"
               "                symbol_demangled beside symbol\n"
               "  --no-color    no colours in the listing (it is coloured only on a terminal\n"
               "                and when NO_COLOR is not set)\n"
               "  --ignore=CLASS[,CLASS...]\n"
               "                leave out the runs whose every byte lies in places of these\n"
               "                classes in either file, for reproducible-build checks; the\n"
               "                exit status counts only the runs left. timestamp: PE link and\n"
               "                table times; checksum: the PE CheckSum; build-id: the ELF GNU\n"
               "                build-id, the PE CodeView GUID, age and PDB path; signature:\n"
               "                the PE certificate table\n"
               "  --stat        instead of rows, rows and bytes per section of the first file\n"
               "                ('.text  1 row  3 bytes'), then the total and what --ignore\n"
               "                left out; not with --json or --listing\n"
               "  --raw         the log's bytes on a terminal too\n"
               "  -s, --quiet   print nothing; only the exit status tells the result\n"
               "  -h, --help    show this help\n"
               "  --version     show the version\n"
               "\n"
               "Exit status: 0 identical (or every run ignored), 1 different, 2 trouble (a\n"
               "file cannot be opened or read, the lengths differ, a file changes while it\n"
               "is compared).\n"
               "\n");
  PrintCallUsage(stream);
  std::fprintf(stream, "\n");
  PrintPatchUsage(stream, "Usage: ");
  std::fprintf(stream, "\n");
  PrintApplyUsage(stream, "Usage: ");
  std::fprintf(stream, "\n");
  PrintFunctionsUsage(stream, "Usage: ");
}

// The options are set directly, so neither ParseOptions nor OptionsAgree runs; JSON rows go to
// `out`, with the addition's lines observed and added at the end.
int RunJsonRows(const std::string& path1, const std::string& path2, const RowsAddition& addition, std::FILE* out,
                std::FILE* err) {
  Options options;
  options.json = true;
  options.paths = {path1, path2};
  options.addition = &addition;
  return Compare(options, out, err, DefaultCompareTuning());
}

// Compare opens and checks both files first, then leaves through WritePatchRows because patchRows
// is set.
int RunPatchRows(const std::string& path1, const std::string& path2, PatchRows& rows, std::FILE* out, std::FILE* err) {
  Options options;
  options.paths = {path1, path2};
  options.patchRows = &rows;
  return Compare(options, out, err, DefaultCompareTuning());
}

// The block size and long-run size used by every entry point that takes no tuning.
CompareTuning DefaultCompareTuning() { return {kDefaultDiffBlockSize, kLongRunBytes}; }

int RunCompareCommand(std::span<const std::string_view> args, std::FILE* out, std::FILE* err) {
  return RunCompareCommand(args, out, err, DefaultCompareTuning());
}

// When both --help and --version are given, only the help is printed.
int RunCompareCommand(std::span<const std::string_view> args, std::FILE* out, std::FILE* err,
                      const CompareTuning& tuning) {
  const std::optional<Options> options = ParseOptions(args, err);
  if (!options) return kExitTrouble;
  if (options->help) {
    PrintUsage(out);
    return FinishOutput(out, err);
  }
  if (options->version) {
    std::fprintf(out, "varomby-cli %s\n", kVersion);
    return FinishOutput(out, err);
  }
  return Compare(*options, out, err, tuning);
}

}  // namespace varomby::cli
