#include "cli/compare_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/apply_command.h"
#include "cli/call_command.h"
#include "cli/context_output.h"
#include "cli/functions_command.h"
#include "cli/json_writer.h"
#include "cli/long_run.h"
#include "cli/message_text.h"
#include "cli/progress_bar.h"
#include "cli/row_fields.h"
#include "cli/rows_awaiting_model.h"
#include "cli/staged_output.h"
#include "common/texts.h"
#include "common/version.h"
#include "compare/compared_files.h"
#include "compare/diff_engine.h"
#include "compare/formatting.h"
#include "context/row_listing.h"
#include "log/row_texts.h"

namespace varomby::cli {
namespace {

constexpr std::uint64_t kProgressThreshold = 64ull * 1024 * 1024;

struct Options {
  bool json = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  int context = -1;  // --context=N: instructions before and after, or -1
  int listing = -1;  // --listing[=N]: likewise, or -1 for rows
  bool noColor = false;
  std::vector<const RowFieldExtension*> extensions;
  std::vector<std::string> paths;
};

const RowFieldExtension* FindExtension(std::string_view flag) {
  for (const RowFieldExtension& extension : RowFieldExtensions()) {
    if (extension.flag == flag) return &extension;
  }
  return nullptr;
}

// The N of `--name=N`: a decimal number from 0 to kMaxContextCount.
std::optional<int> ContextCount(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxContextCount) return std::nullopt;
  return value;
}

enum class OptionResult { Applied, Unknown, BadCount };

// --context=N and --listing[=N]; Unknown for any other option.
OptionResult ApplyCountOption(std::string_view arg, Options& options) {
  const std::size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  int* target = name == "--context" ? &options.context : name == "--listing" ? &options.listing : nullptr;
  if (target == nullptr) return OptionResult::Unknown;
  if (equals == std::string_view::npos && name == "--listing") {
    *target = kDefaultListingCount;
    return OptionResult::Applied;
  }
  const std::optional<int> count =
      equals == std::string_view::npos ? std::nullopt : ContextCount(arg.substr(equals + 1));
  if (!count) return OptionResult::BadCount;
  *target = *count;
  return OptionResult::Applied;
}

// Applies one option.
OptionResult ApplyOption(std::string_view arg, Options& options) {
  if (arg == "--json") {
    options.json = true;
  } else if (arg == "-s" || arg == "--quiet") {
    options.quiet = true;
  } else if (arg == "-h" || arg == "--help") {
    options.help = true;
  } else if (arg == "--version") {
    options.version = true;
  } else if (arg == "--no-color") {
    options.noColor = true;
  } else if (const RowFieldExtension* extension = FindExtension(arg)) {
    options.extensions.push_back(extension);
  } else {
    return ApplyCountOption(arg, options);
  }
  return OptionResult::Applied;
}

// A message on `err` for options that cannot go together; false then.
bool OptionsAgree(const Options& options, std::FILE* err) {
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
  return true;
}

// The options, or nothing after a message on `err`.
std::optional<Options> ParseOptions(std::span<const std::string_view> args, std::FILE* err) {
  Options options;
  bool onlyPaths = false;
  for (const std::string_view arg : args) {
    if (!onlyPaths && arg == "--") {
      onlyPaths = true;
    } else if (!onlyPaths && arg.size() > 1 && arg.front() == '-') {
      const OptionResult result = ApplyOption(arg, options);
      if (result == OptionResult::Unknown) {
        std::fprintf(err, "varomby-cli: unknown option '%s' (try --help)\n", EscapeMessageText(arg).c_str());
        return std::nullopt;
      }
      if (result == OptionResult::BadCount) {
        std::fprintf(err, "varomby-cli: %s needs a count from 0 to %d (try --help)\n",
                     EscapeMessageText(arg.substr(0, arg.find('='))).c_str(), kMaxContextCount);
        return std::nullopt;
      }
    } else {
      options.paths.emplace_back(arg);
    }
  }
  if (options.help || options.version) return options;
  if (!OptionsAgree(options, err)) return std::nullopt;
  if (options.paths.size() != 2) {
    std::fprintf(err, "varomby-cli: expected two files to compare (try --help)\n");
    return std::nullopt;
  }
  return options;
}

// Writes each run as the window's row would read in the log or as JSON.
// Rows are gathered in one reused text and written out in large pieces.
// A run too long to hold whole is collected in temporary files and written
// piece by piece, with the same bytes.
class RowPrinter final : public DiffSink {
 public:
  RowPrinter(const Options& options, const ComparisonState& state, StagedOutput& out, ProgressBar& progress,
             std::size_t longRunBytes, ContextOutput* context, bool colour)
      : options_(options),
        state_(state),
        context_(context),
        colour_(colour),
        out_(out),
        progress_(progress),
        json_(decoder_, [&out](std::string& text, std::size_t size) { out.Hand(text, size); }),
        longRunBytes_(longRunBytes),
        collector_(longRunBytes) {}

  bool OnRun(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override {
    if (options_.quiet) return false;  // one difference settles the exit status
    if (first.size() > longRunBytes_) {
      return WriteLongRow(offset, first.size(), MemorySource(first), MemorySource(second));
    }
    if (options_.listing >= 0) {
      WriteListing(offset, first.size(), ResultRowCells(offset, first, second, state_));
      return true;
    }
    if (!options_.json) {
      WriteLogLine(offset, first, second);
      return true;
    }
    if (options_.extensions.empty() && options_.context < 0) {
      WriteJsonRow(offset, first, second);
      return true;
    }
    rowText_.Build(offset, first, second, state_);
    const std::array<std::string_view, kResultColumns> cells = rowText_.Cells();
    RowCells owned;
    for (std::size_t column = 0; column < owned.size(); ++column) owned[column] = cells[column];
    WriteJson({offset, first, second, owned, state_});
    return true;
  }

  bool TakesRunPieces() const override { return true; }

  bool OnRunPiece(std::uint64_t, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override {
    if (options_.quiet) return false;
    if (!collecting_) collector_.Start();
    collecting_ = true;
    return collector_.Append(first, second) || Fail();
  }

  bool OnRunEnd(std::uint64_t offset, std::uint64_t length) override {
    collecting_ = false;
    if (!collector_.Spilled()) return OnRun(offset, collector_.First(), collector_.Second());
    return WriteLongRow(offset, length, collector_.FirstFile(), collector_.SecondFile());
  }

  bool OnProgress(std::uint64_t done) override {
    progress_.Update(done);
    return true;
  }

  // Writes out the rows still gathered.
  void Flush() {
    out_.Hand(lines_, linesUsed_);
    linesUsed_ = 0;
    json_.DrainHeld();
  }

  // A long run could not be kept in or read back from its temporary files.
  bool Failed() const { return failed_; }

 private:
  // Gathered rows are written once they fill this many bytes.
  static constexpr std::size_t kWriteBytes = StagedOutput::kHandBytes;

  // The row's log line, the bulk of the plain output, written straight
  // from the run's bytes: the line AppendLogLine makes of its cells.
  void WriteLogLine(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    const AnsiText address = AddressCell(offset, state_);
    char positionDigits[16];  // the 1-based position: at most 16 digits
    const std::string_view position(
        positionDigits, static_cast<std::size_t>(WritePaddedHex(offset + 1, 8, positionDigits) - positionDigits));
    const std::size_t most = RunLogLineMostSize(position, address, first.size());
    // Rows are handed over once they fill kWriteBytes: room beyond that and one row is never used.
    if (lines_.size() - linesUsed_ < most) lines_.resize(std::max(kWriteBytes, linesUsed_) + most);
    char* out = WriteRunLogLine(position, address, first, second, lines_.data() + linesUsed_);
    linesUsed_ = static_cast<std::size_t>(out - lines_.data());
    if (linesUsed_ >= kWriteBytes) Flush();
  }

  bool Fail() {
    failed_ = true;
    return false;
  }

  // Writes `literal` (a text constant) at `out`.
  template <std::size_t N>
  static char* PutLiteral(char* out, const char (&literal)[N]) {
    std::memcpy(out, literal, N - 1);
    return out + N - 1;
  }

  char* PutNumber(char* out, std::uint64_t value) { return std::to_chars(out, out + 20, value).ptr; }

  // A field whose code page 936 text becomes a JSON string.
  template <std::size_t N>
  char* PutAnsi(char* out, const char (&keyAndQuote)[N], std::string_view text) {
    out = json_.Decoder().WriteJsonUtf8(text, PutLiteral(out, keyAndQuote));
    *out++ = '"';
    return out;
  }

  // The standard fields of a row, the bulk of the output, written straight
  // into the line with their keys as constants.
  void WriteJsonFields(std::uint64_t offset, std::uint64_t length,
                       const std::array<std::string_view, kResultColumns>& cells) {
    std::size_t cellBytes = 0;
    for (const std::string_view cell : cells) cellBytes += cell.size();
    constexpr std::size_t kKeysAndNumbers = 160;
    char* out = json_.Reserve(kKeysAndNumbers + Cp936Decoder::kMostJsonBytes * cellBytes);
    out = PutLiteral(out, "{\"offset\":");
    out = PutNumber(out, offset);
    out = PutLiteral(out, ",\"length\":");
    out = PutNumber(out, length);
    out = PutAnsi(out, ",\"position\":\"", cells[0]);
    out = PutAnsi(out, ",\"address\":\"", cells[1]);
    out = PutAnsi(out, ",\"hex1\":\"", cells[2]);
    out = PutAnsi(out, ",\"hex2\":\"", cells[3]);
    out = PutAnsi(out, ",\"text1\":\"", cells[4]);
    out = PutAnsi(out, ",\"text2\":\"", cells[5]);
    json_.Commit(out);
  }

  // The characters of `bytes` (zero bytes left out) as a JSON string's
  // content, after `keyAndQuote`.
  template <std::size_t N>
  char* PutCharText(char* out, const char (&keyAndQuote)[N], std::span<const std::uint8_t> bytes) {
    if (charText_.size() < bytes.size()) charText_.resize(bytes.size());
    const char* end = WriteCharText(bytes, charText_.data());
    return PutAnsi(out, keyAndQuote,
                   std::string_view(charText_.data(), static_cast<std::size_t>(end - charText_.data())));
  }

  // A row without added fields, the bulk of the output, written straight
  // from the run's bytes into the line: the texts of its cells that are
  // plain ASCII (position, hex) need no decoding, and where the pair has no
  // addresses its meaning is the same empty fields on every row.
  void WriteJsonRow(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    const bool addresses = state_.HasAddresses();
    const AnsiText address = addresses ? AddressCell(offset, state_) : AnsiText();
    if (!addresses && noAddress_.empty()) {
      // The same cell on every row: made into JSON once.
      decoder_.AppendJsonUtf8(AddressCell(offset, state_), noAddress_);
      noAddress_ += '"';
    }
    constexpr std::size_t kKeysAndNumbers = 240;
    char* out = json_.Reserve(kKeysAndNumbers + noAddress_.size() +
                              Cp936Decoder::kMostJsonBytes * (address.size() + 2 * first.size()) + 4 * first.size());
    out = PutLiteral(out, "{\"offset\":");
    out = PutNumber(out, offset);
    out = PutLiteral(out, ",\"length\":");
    out = PutNumber(out, first.size());
    out = PutLiteral(out, ",\"position\":\"");
    out = WritePaddedHex(offset + 1, 8, out);
    if (addresses) {
      out = PutAnsi(out, "\",\"address\":\"", address);
    } else {
      out = std::copy(noAddress_.begin(), noAddress_.end(), PutLiteral(out, "\",\"address\":\""));
    }
    out = WriteHexText(first, PutLiteral(out, ",\"hex1\":\""));
    out = WriteHexText(second, PutLiteral(out, "\",\"hex2\":\""));
    out = PutCharText(out, "\",\"text1\":\"", first);
    out = PutCharText(out, ",\"text2\":\"", second);
    if (!addresses) {
      json_.Commit(PutLiteral(out, ",\"section\":\"\",\"field\":\"\",\"symbol\":\"\"}\n"));
      return;
    }
    json_.Commit(out);
    WriteMeaning(offset);
    EndJson();
  }

  // The fields before the cells of a long run, whose cells come in pieces.
  void BeginJson(std::uint64_t offset, std::uint64_t length, const RowCells& cells) {
    json_.Begin();
    json_.Number("offset", offset);
    json_.Number("length", length);
    json_.AnsiString("position", cells[0]);
    json_.AnsiString("address", cells[1]);
  }

  void EndJson() {
    if (json_.End().size() >= kWriteBytes) json_.DrainHeld();
  }

  void WriteJson(const RowContext& row) {
    std::array<std::string_view, kResultColumns> cells;
    for (std::size_t column = 0; column < cells.size(); ++column) cells[column] = row.cells[column];
    WriteJsonFields(row.offset, row.first.size(), cells);
    WriteMeaning(row.offset);
    for (const RowFieldExtension* extension : options_.extensions) extension->appendFields(row, json_);
    if (options_.context >= 0) context_->AppendJson(row.offset, row.first.size(), options_.context, json_);
    EndJson();
  }

  // What the run's first byte is in the first file's image: its section,
  // header field and symbol; "" each where the pair has no addresses. Rows
  // come in increasing order: the lookups start where the last row's ended.
  void WriteMeaning(std::uint64_t offset) {
    const ImageModel* model = state_.HasAddresses() ? &state_.first : nullptr;
    const ImageSection* section = model != nullptr ? model->SectionAt(offset, hints_) : nullptr;
    json_.Utf8String("section", section != nullptr ? std::string_view(section->name) : std::string_view());
    json_.Utf8String("field", model != nullptr ? std::string_view(model->FieldAt(offset, hints_)) : std::string_view());
    // The symbol is written from its name and distance: no text is built for it.
    json_.BeginString("symbol");
    if (model != nullptr) WriteSymbolPlace(model->SymbolPlaceAt(offset, hints_));
    json_.EndString();
  }

  void WriteSymbolPlace(const std::optional<ImageModel::SymbolPlace>& symbol) {
    if (!symbol) return;
    json_.Utf8StringPiece(symbol->name);
    if (symbol->distance == 0) return;
    json_.Utf8StringPiece("+");
    json_.Utf8StringPiece(ListingNumber(symbol->distance));
  }

  bool WriteLongRow(std::uint64_t offset, std::uint64_t length, const ByteSource& first, const ByteSource& second) {
    RowCells cells;
    cells[0] = PositionCell(offset);
    cells[1] = AddressCell(offset, state_);
    const LongRowContext row{offset, length, first, second, cells, state_};
    if (options_.listing >= 0) return WriteLongListing(row);
    if (!options_.json) {
      Flush();
      return WriteLongLogLine(row, out_) || Fail();
    }
    for (const RowFieldExtension* extension : options_.extensions) {
      if (extension->appendLongRunFields == nullptr) return WriteWholeAfterAll(row);
    }
    BeginJson(offset, length, cells);
    if (!AppendLongRunCells(row, json_)) return Fail();
    WriteMeaning(offset);
    for (const RowFieldExtension* extension : options_.extensions) {
      if (!extension->appendLongRunFields(row, json_)) return Fail();
    }
    if (options_.context >= 0) context_->AppendJson(offset, length, options_.context, json_);
    EndJson();
    return true;
  }

  void WriteListing(std::uint64_t offset, std::uint64_t length, const RowCells& cells) {
    const std::string listing = context_->Listing(offset, length, cells, options_.listing, colour_);
    out_.Write(listing.data(), listing.size());
  }

  // A listing shows at most the start of a long run's bytes: only that
  // start is read.
  bool WriteLongListing(const LongRowContext& row) {
    const std::uint64_t shown = std::min<std::uint64_t>(row.length, kMaxContextRowBytes + 1);
    ByteBuffer first;
    ByteBuffer second;
    if (!ReadRun(row.first, shown, first) || !ReadRun(row.second, shown, second)) return Fail();
    RowCells cells = row.cells;
    cells[2] = BytesToHexText(first);
    cells[3] = BytesToHexText(second);
    WriteListing(row.offset, row.length, cells);
    return true;
  }

  // An option that has no piecewise form needs the run's bytes whole.
  bool WriteWholeAfterAll(const LongRowContext& row) {
    ByteBuffer first;
    ByteBuffer second;
    if (!ReadRun(row.first, row.length, first) || !ReadRun(row.second, row.length, second)) return Fail();
    const RowCells cells = ResultRowCells(row.offset, first, second, state_);
    WriteJson({row.offset, first, second, cells, state_});
    return true;
  }

  const Options& options_;
  const ComparisonState& state_;
  ContextOutput* context_;
  bool colour_;
  StagedOutput& out_;
  ProgressBar& progress_;
  Cp936Decoder decoder_;
  JsonLineWriter json_;
  RowText rowText_;
  std::string charText_;     // a side's characters while they become JSON
  std::string noAddress_;    // a pair without addresses: the address cell's JSON and closing quote
  ImageModel::Hints hints_;  // where the last row's meaning was found
  std::string lines_;        // the gathered log lines are its first linesUsed_ bytes
  std::size_t linesUsed_ = 0;
  std::size_t longRunBytes_;
  RunCollector collector_;
  bool collecting_ = false;
  bool failed_ = false;
};

int Trouble(std::FILE* err, const char* what, const std::string& path = {}) {
  std::fprintf(err, "varomby-cli: %s%s\n", what, EscapeMessageText(path).c_str());
  return kExitTrouble;
}

// Two files of different lengths: both lengths, and for two builds of one
// format the command that compares them function by function.
int LengthsDiffer(std::FILE* err, const OpenedFiles& opened, const std::string& path1, const std::string& path2) {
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
  if (std::fflush(out) != 0 || std::ferror(out) != 0) return Trouble(err, "cannot write the output");
  return kExitIdentical;
}

int Compare(const Options& options, std::FILE* out, std::FILE* err, const CompareTuning& tuning) {
  const std::string& path1 = options.paths[0];
  const std::string& path2 = options.paths[1];
  if (const std::string* same = InputThatIsOutput(options, out)) {
    return Trouble(err, "input file is output file: ", *same);
  }
  // Rows and their fields read only the first file's model, built below; --quiet lists none.
  OpenedFiles opened = OpenComparedFiles(path1, path2, ImageModels::None);
  switch (opened.problem) {
    case OpenProblem::CannotOpenFirst: return Trouble(err, "cannot open file: ", path1);
    case OpenProblem::CannotOpenSecond: return Trouble(err, "cannot open file: ", path2);
    case OpenProblem::LengthsDiffer: return LengthsDiffer(err, opened, path1, path2);
    case OpenProblem::None: break;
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
  ComparisonState& state = files.state;
  // Instructions around rows are decoded by the model's machine: it is read
  // first. Rows alone need it only when they are written: it is read beside
  // the comparison.
  const bool listsInstructions = options.context >= 0 || options.listing >= 0;
  const bool readsModel = !options.quiet && state.HasAddresses();
  if (readsModel && listsInstructions) state.first = ReadImageModel(files.first, state.pair, files.length);
  const ImageModel* model = state.HasAddresses() ? &state.first : nullptr;
  ContextOutput context(model, files.first, files.second, files.length);
  const bool colour = UseColour(::isatty(::fileno(out)) == 1, options.noColor, std::getenv("NO_COLOR"));
  RowPrinter printer(options, state, staged, progress, tuning.longRunBytes, &context, colour);
  DiffSummary summary;
  if (readsModel && !listsInstructions) {
    RowsAwaitingModel rows([&files] { return ReadImageModel(files.first, files.state.pair, files.length); },
                           [&state](ImageModel read) { state.first = std::move(read); }, printer);
    summary = CompareSources(files.first, files.second, files.length, rows, tuning.blockSize);
    rows.Finish();  // rows that fail to be written show in printer.Failed()
  } else {
    summary = CompareSources(files.first, files.second, files.length, printer, tuning.blockSize);
  }
  printer.Flush();
  progress.Clear();

  if (printer.Failed()) return Trouble(err, "cannot keep a long run in a temporary file");
  switch (summary.status) {
    case DiffStatus::FirstChanged: return Trouble(err, "file changed or unreadable while compared: ", path1);
    case DiffStatus::SecondChanged: return Trouble(err, "file changed or unreadable while compared: ", path2);
    case DiffStatus::Stopped:
    case DiffStatus::Completed: break;
  }
  if (!staged.Commit()) return Trouble(err, "cannot write the output");
  return summary.runs == 0 ? kExitIdentical : kExitDiffer;
}

}  // namespace

void PrintUsage(std::FILE* stream) {
  std::fprintf(stream,
               "Usage: varomby-cli [options] FILE1 FILE2\n"
               "Compares two files of equal length and lists every run of differing bytes,\n"
               "one line per run, exactly as the window's log file holds them.\n"
               "\n"
               "Options:\n"
               "  --json        one JSON object per run (offset, length, position, address,\n"
               "                hex1, hex2, text1, text2, section, field, symbol)\n");
  for (const RowFieldExtension& extension : RowFieldExtensions()) {
    std::fprintf(stream, "  %-13.*s %.*s\n", static_cast<int>(extension.flag.size()), extension.flag.data(),
                 static_cast<int>(extension.help.size()), extension.help.data());
  }
  std::fprintf(stream,
               "  --context=N   with --json: add context1 and context2, the whole instructions\n"
               "                around the run in both files, N (0 to 64) before and after\n"
               "  --listing[=N] a report instead of rows: each run's section, symbol, field\n"
               "                and its instructions with N (0 to 64, default 3) before and\n"
               "                after, first file's lines '- ', second's '+ '\n"
               "  --no-color    no colours in the listing (it is coloured only on a terminal\n"
               "                and when NO_COLOR is not set)\n"
               "  -s, --quiet   print nothing; only the exit status tells the result\n"
               "  -h, --help    show this help\n"
               "  --version     show the version\n"
               "\n"
               "Exit status: 0 identical, 1 different, 2 trouble (a file cannot be opened\n"
               "or read, the lengths differ, a file changes while it is compared).\n"
               "\n");
  PrintCallUsage(stream);
  std::fprintf(stream, "\n");
  PrintApplyUsage(stream, "Usage: ");
  std::fprintf(stream, "\n");
  PrintFunctionsUsage(stream, "Usage: ");
}

CompareTuning DefaultCompareTuning() { return {kDefaultDiffBlockSize, kLongRunBytes}; }

int RunCompareCommand(std::span<const std::string_view> args, std::FILE* out, std::FILE* err) {
  return RunCompareCommand(args, out, err, DefaultCompareTuning());
}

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
