/*
 * Runs the `functions` command: parses the options, loads and analyses both builds at once on two
 * threads, and refuses builds that cannot be compared. Report then matches the functions and
 * writes the function pairs, the section and string differences, and a summary. It writes them as
 * plain columns, as JSON Lines or as a unified listing of the changed functions. The exit status
 * is 1 when a function or a section differs, 0 when none does, and 2 for bad options, unreadable
 * or mismatched builds, or failed output.
 */
#include "cli/functions_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)  // set by the C library's headers above
#include <malloc.h>
#endif

#include "cli/compare_command.h"
#include "cli/context_output.h"
#include "cli/json_writer.h"
#include "cli/message_text.h"
#include "common/address_text.h"
#include "common/c_escape.h"
#include "common/demangle.h"
#include "common/hex_digits.h"
#include "functions/binary_image.h"
#include "functions/build_differences.h"
#include "functions/function_finder.h"
#include "functions/function_listing.h"
#include "functions/matching.h"

namespace varomby::cli {
namespace {

using namespace varomby::functions;

// The context used by a bare --listing.
constexpr int kDefaultListingContext = 3;
// The largest count --listing=N accepts.
constexpr int kMaxListingContext = 64;

struct Options {
  bool json = false;
  // Write and ParseOptions test listing >= 0 to tell whether a listing was asked for.
  int listing = -1;  // context lines of --listing[=N], or -1
  bool all = false;
  bool demangle = false;
  bool quiet = false;
  bool help = false;
  bool noColor = false;
  std::vector<std::string> paths;
};

void Message(std::FILE* err, const std::string& text) {
  std::fprintf(err, "varomby-cli functions: %s\n", text.c_str());
}

// Only one or two decimal digits up to 64 are accepted: "07" gives 7, while "65", "", "+1" and
// "100" give nothing.
std::optional<int> ListingCount(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value <= kMaxListingContext ? std::optional(value) : std::nullopt;
}

// Applies one option; false after a message on `err`.
bool ApplyOption(std::string_view arg, Options& options, std::FILE* err) {
  if (arg == "--json") {
    options.json = true;
  } else if (arg == "--all") {
    options.all = true;
  } else if (arg == "-C" || arg == "--demangle") {
    options.demangle = true;
  } else if (arg == "-s" || arg == "--quiet") {
    options.quiet = true;
  } else if (arg == "-h" || arg == "--help") {
    options.help = true;
  } else if (arg == "--no-color") {
    options.noColor = true;
  } else if (arg == "--listing") {
    options.listing = kDefaultListingContext;
  } else if (arg.starts_with("--listing=")) {
    // 10 is the length of "--listing=", so only the count is parsed.
    const auto count = ListingCount(arg.substr(10));
    if (!count) {
      Message(err, "--listing needs a count from 0 to " + std::to_string(kMaxListingContext) + " (try --help)");
      return false;
    }
    options.listing = *count;
  } else {
    Message(err, "unknown option '" + EscapeMessageText(arg) + "' (try --help)");
    return false;
  }
  return true;
}

std::optional<Options> ParseOptions(std::span<const std::string_view> args, std::FILE* err) {
  Options options;
  bool onlyPaths = false;
  for (const std::string_view arg : args) {
    // After "--", every argument is a path, even one that starts with '-'.
    if (!onlyPaths && arg == "--") {
      onlyPaths = true;
    } else if (!onlyPaths && arg.size() > 1 && arg.front() == '-') {
      if (!ApplyOption(arg, options, err)) return std::nullopt;
    } else {
      options.paths.emplace_back(arg);
    }
  }
  // Help returns before the other checks, so --help works without files and whatever options come
  // with it.
  if (options.help) return options;
  if (options.json && options.listing >= 0) {
    Message(err, "--listing cannot be combined with --json");
    return std::nullopt;
  }
  // Exactly two paths are needed; a third is refused, not ignored.
  if (options.paths.size() != 2) {
    Message(err, "expected two files to compare (try --help)");
    return std::nullopt;
  }
  return options;
}

// A name fit for one line: control bytes escaped.
std::string PrintableName(std::string_view name) {
  // When there is no control byte (below 0x20, or DEL), the name is returned as it is and escaping
  // is skipped.
  if (std::none_of(name.begin(), name.end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return std::string(name);
  }
  return EscapeMessageText(name);
}

// The function's name, or sub_ADDR for one no table names.
std::string NameOf(const FoundFunction& function) {
  return function.name.empty() ? "sub_" + HexNumber(function.address) : std::string(function.name);
}

const char* StatusText(PairStatus status) {
  switch (status) {
    case PairStatus::kIdentical: return "identical";
    case PairStatus::kChanged: return "changed";
    case PairStatus::kAdded: return "added";
    case PairStatus::kRemoved: return "removed";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

const char* SectionStatusText(SectionStatus status) {
  switch (status) {
    case SectionStatus::kChanged: return "changed";
    case SectionStatus::kAdded: return "added";
    case SectionStatus::kRemoved: return "removed";
  }
  return "";
}

struct Build {
  std::optional<BinaryImage> image;
  FunctionSet functions;
  ImageProblem problem = ImageProblem::kNone;
  std::string machine;
};

Build LoadAndFind(const std::string& path) {
  // A build cut short by another program while it is mapped is trouble, as
  // in the comparison, not a bus error.
  LoadedImage loaded = LoadBinaryImage(
      path, "varomby-cli functions: file changed or unreadable while compared: " + EscapeMessageText(path));
  Build build;
  build.problem = loaded.problem;
  build.machine = loaded.machineName;
  // With no image, only problem and machine are set; BuildTrouble turns them into the message.
  if (!loaded.image) return build;
  build.image = std::move(loaded.image);
  // The tables are read; only what the search touches comes back.
  build.image->ReleaseBytes();
  build.functions = FindFunctions(*build.image);
  // Released again after the search, so whatever it brought back is given up too.
  build.image->ReleaseBytes();
  return build;
}

struct Counts {
  std::size_t identical = 0;
  std::size_t changed = 0;
  std::size_t added = 0;
  std::size_t removed = 0;
};

class Report {
 public:
  Report(const Options& options, const Build& first, const Build& second, std::FILE* out)
      : options_(options), first_(first), second_(second), out_(out) {}

  int Write() {
    // Each pair holds optional indices into the two builds' function lists; a missing index is the
    // side where the function is absent.
    const std::vector<FunctionPair> pairs = MatchFunctions(first_.functions, second_.functions);
    Counts counts;
    for (const FunctionPair& pair : pairs) Count(pair.status, counts);
    const auto sections = CompareSections(*first_.image, *second_.image);
    // The status counts functions and sections only; differing strings are written but never make
    // the status 1.
    const bool differs = counts.changed + counts.added + counts.removed != 0 || !sections.empty();
    // --quiet returns before any output and before the strings are compared.
    if (options_.quiet) return differs ? kExitDiffer : kExitIdentical;
    // A listing replaces the per-function lines; sections, strings and the summary follow it all
    // the same.
    if (options_.listing >= 0) {
      WriteListing(pairs);
    } else {
      // The width is taken over all pairs, including the identical ones left out without --all, so
      // columns line up the same either way.
      addressWidth_ = AddressWidth(pairs);
      for (const FunctionPair& pair : pairs) {
        // JSON writes every pair whatever --all says.
        if (options_.json) {
          WriteJsonFunction(pair);
        } else if (options_.all || pair.status != PairStatus::kIdentical) {
          WritePlainFunction(pair);
        }
      }
    }
    for (const SectionDifference& section : sections) WriteSection(section);
    for (const StringDifference& text : CompareStrings(*first_.image, *second_.image)) WriteString(text);
    WriteSummary(counts);
    return differs ? kExitDiffer : kExitIdentical;
  }

 private:
  static void Count(PairStatus status, Counts& counts) {
    switch (status) {
      case PairStatus::kIdentical: ++counts.identical; break;
      case PairStatus::kChanged: ++counts.changed; break;
      case PairStatus::kAdded: ++counts.added; break;
      case PairStatus::kRemoved: ++counts.removed; break;
    }
  }

  const FoundFunction* First(const FunctionPair& pair) const {
    return pair.first ? &first_.functions.functions[*pair.first] : nullptr;
  }
  const FoundFunction* Second(const FunctionPair& pair) const {
    return pair.second ? &second_.functions.functions[*pair.second] : nullptr;
  }

  // Addresses take at least 8 columns; a longer AddressHex widens every row to match.
  std::size_t AddressWidth(const std::vector<FunctionPair>& pairs) const {
    std::size_t width = 8;
    for (const FunctionPair& pair : pairs) {
      if (const FoundFunction* f = First(pair)) width = std::max(width, AddressHex(f->address).size());
      if (const FoundFunction* f = Second(pair)) width = std::max(width, AddressHex(f->address).size());
    }
    return width;
  }

  std::string ShownName(const std::string& name) const {
    return PrintableName(options_.demangle ? DemangledName(name) : name);
  }

  // FILE1's name else FILE2's; `NAME1 -> NAME2` where they differ.
  std::string PairName(const FunctionPair& pair) const {
    const FoundFunction* a = First(pair);
    const FoundFunction* b = Second(pair);
    // The names are compared before demangling, so two mangled names that demangle alike still
    // show as a rename.
    if (a != nullptr && b != nullptr && NameOf(*a) != NameOf(*b)) {
      return ShownName(NameOf(*a)) + " -> " + ShownName(NameOf(*b));
    }
    // Otherwise whichever side exists names the pair.
    return ShownName(NameOf(a != nullptr ? *a : *b));
  }

  void WritePlainFunction(const FunctionPair& pair) {
    const FoundFunction* a = First(pair);
    const FoundFunction* b = Second(pair);
    // "-" stands for a pair without a similarity; snprintf truncates to the buffer.
    char similarity[16] = "-";
    if (pair.similarity) std::snprintf(similarity, sizeof similarity, "%.2f", *pair.similarity);
    const std::string address1 = a != nullptr ? AddressHex(a->address) : "-";
    const std::string address2 = b != nullptr ? AddressHex(b->address) : "-";
    const std::string size1 = a != nullptr ? std::to_string(a->size) : "-";
    const std::string size2 = b != nullptr ? std::to_string(b->size) : "-";
    const int width = static_cast<int>(addressWidth_);
    // Columns: the status left-aligned in 9, the similarity right-aligned in 4, both addresses
    // right-aligned to the common width, both sizes in 5, then the name.
    std::fprintf(out_, "%-9s  %4s  %*s  %*s  %5s  %5s  %s\n", StatusText(pair.status), similarity, width,
                 address1.c_str(), width, address2.c_str(), size1.c_str(), size2.c_str(), PairName(pair).c_str());
  }

  void WriteJsonFunction(const FunctionPair& pair) {
    const FoundFunction* a = First(pair);
    const FoundFunction* b = Second(pair);
    // The line is built by hand: the status and numbers need no escaping, while names go through
    // AppendJsonString.
    std::string line = "{\"kind\":\"function\",\"status\":\"";
    line += StatusText(pair.status);
    line += "\",\"similarity\":";
    if (pair.similarity) {
      char number[16];
      std::snprintf(number, sizeof number, "%.2f", *pair.similarity);
      line += number;
    } else {
      line += "null";
    }
    // A missing side gives an empty address and size 0.
    line += ",\"address1\":\"" + (a != nullptr ? AddressHex(a->address) : std::string()) + "\"";
    line += ",\"address2\":\"" + (b != nullptr ? AddressHex(b->address) : std::string()) + "\"";
    line += ",\"size1\":" + std::to_string(a != nullptr ? a->size : 0);
    line += ",\"size2\":" + std::to_string(b != nullptr ? b->size : 0);
    const std::string name1 = a != nullptr ? NameOf(*a) : std::string();
    const std::string name2 = b != nullptr ? NameOf(*b) : std::string();
    line += ",\"name1\":";
    AppendJsonString(name1, line);
    line += ",\"name2\":";
    AppendJsonString(name2, line);
    if (options_.demangle) {
      line += ",\"name1_demangled\":";
      // An empty name, from a missing side, is kept empty rather than passed to the demangler.
      AppendJsonString(name1.empty() ? name1 : DemangledName(name1), line);
      line += ",\"name2_demangled\":";
      AppendJsonString(name2.empty() ? name2 : DemangledName(name2), line);
    }
    line += "}\n";
    std::fputs(line.c_str(), out_);
  }

  void WriteSection(const SectionDifference& section) {
    // An empty name is shown as "" so the plain line keeps its columns; JSON gets the raw name,
    // escaped.
    const std::string name = section.name.empty() ? "\"\"" : PrintableName(section.name);
    if (options_.json) {
      std::string line = "{\"kind\":\"section\",\"name\":";
      AppendJsonString(section.name, line);
      line += ",\"size1\":" + std::to_string(section.size1) + ",\"size2\":" + std::to_string(section.size2);
      line += ",\"status\":\"";
      line += SectionStatusText(section.status);
      line += "\"}\n";
      std::fputs(line.c_str(), out_);
      return;
    }
    // A size for the side a section is absent from shows as "-".
    const std::string size1 = section.status == SectionStatus::kAdded ? "-" : std::to_string(section.size1);
    const std::string size2 = section.status == SectionStatus::kRemoved ? "-" : std::to_string(section.size2);
    std::fprintf(out_, "section  %s  %s  %s  %s\n", name.c_str(), size1.c_str(), size2.c_str(),
                 SectionStatusText(section.status));
  }

  void WriteString(const StringDifference& text) {
    if (options_.json) {
      std::string line = "{\"kind\":\"string\",\"side\":\"";
      line += text.side;
      line += "\",\"text\":";
      AppendJsonString(text.text, line);
      line += "}\n";
      std::fputs(line.c_str(), out_);
      return;
    }
    std::fprintf(out_, "string  %c  \"%s\"\n", text.side, CEscaped(text.text).c_str());
  }

  void WriteSummary(const Counts& counts) {
    if (options_.json) {
      std::fprintf(out_, "{\"kind\":\"summary\",\"identical\":%zu,\"changed\":%zu,\"added\":%zu,\"removed\":%zu}\n",
                   counts.identical, counts.changed, counts.added, counts.removed);
      return;
    }
    std::fprintf(out_, "%zu identical, %zu changed, %zu added, %zu removed\n", counts.identical, counts.changed,
                 counts.added, counts.removed);
  }

  void WriteListing(const std::vector<FunctionPair>& pairs) {
    // Colour is used only when out is a terminal, --no-color was not given and NO_COLOR is unset.
    const bool colour = UseColour(::isatty(::fileno(out_)) == 1, options_.noColor, std::getenv("NO_COLOR"));
    const TargetNames names1 = ListingNames(*first_.image, options_.demangle);
    const TargetNames names2 = ListingNames(*second_.image, options_.demangle);
    for (const FunctionPair& pair : pairs) {
      // Only changed pairs are listed; the code dereferences both sides, so it relies on every
      // changed pair having both.
      if (pair.status != PairStatus::kChanged) continue;
      const FoundFunction& a = *First(pair);
      const FoundFunction& b = *Second(pair);
      char similarity[16];
      // 0.00 is shown when the pair has no similarity.
      std::snprintf(similarity, sizeof similarity, "%.2f", pair.similarity.value_or(0.0));
      // Header form: "@@ NAME ADDR1 -> ADDR2 SIMILARITY", where NAME is PairName's text.
      const std::string header =
          "@@ " + PairName(pair) + " " + AddressHex(a.address) + " -> " + AddressHex(b.address) + " " + similarity;
      const std::string listing = FunctionListing(
          {*first_.image, a, first_.functions.FragmentsOf(*pair.first), &names1},
          {*second_.image, b, second_.functions.FragmentsOf(*pair.second), &names2}, header, options_.listing, colour);
      std::fwrite(listing.data(), 1, listing.size(), out_);
    }
  }

  const Options& options_;
  const Build& first_;
  const Build& second_;
  std::FILE* out_;
  std::size_t addressWidth_ = 8;
};

// Gives the memory that the analysis of both builds freed back to the
// system: what the other thread freed would otherwise stay with it, unused.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
  // Asks the C library to return free heap memory to the system; without glibc, nothing is done.
  malloc_trim(0);
#endif
}

// The one-line trouble for a build that cannot be compared; nothing for one that can.
std::optional<std::string> BuildTrouble(const Build& build, const std::string& path) {
  const std::string shown = EscapeMessageText(path);
  switch (build.problem) {
    case ImageProblem::kNone: return std::nullopt;
    case ImageProblem::kCannotOpen: return "cannot open file: " + shown;
    case ImageProblem::kNotAnImage: return shown + ": not a PE or ELF image";
    case ImageProblem::kUnsupportedMachine:
      return shown + ": machine not supported (" + EscapeMessageText(build.machine) + ")";
  }
  return std::nullopt;
}

int Compare(const Options& options, std::FILE* out, std::FILE* err) {
  // The second build is read and analysed beside the first.
  Build second;
  // The lambda captures second and options by reference, so the join must come before either is
  // read or goes away.
  std::thread other([&] { second = LoadAndFind(options.paths[1]); });
  Build first = LoadAndFind(options.paths[0]);
  other.join();
  // Called only after both analyses are finished, so what either thread freed can be returned.
  ReturnFreedMemory();
  // FILE1 is checked first, and only the first trouble found is reported.
  for (const auto& [build, path] : {std::pair{&first, &options.paths[0]}, std::pair{&second, &options.paths[1]}}) {
    if (const auto trouble = BuildTrouble(*build, *path)) {
      Message(err, *trouble);
      return kExitTrouble;
    }
  }
  // Reached only with both images loaded: a different format or machine name is refused before any
  // report.
  if (first.image->format != second.image->format || first.machine != second.machine) {
    Message(err, EscapeMessageText(options.paths[0]) + " and " + EscapeMessageText(options.paths[1]) +
                     " are images of different machines");
    return kExitTrouble;
  }
  const int status = Report(options, first, second, out).Write();
  // fflush and ferror catch a failed write, such as a closed pipe or a full disk, and turn any
  // result into exit status 2.
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    Message(err, "cannot write the output");
    return kExitTrouble;
  }
  return status;
}

}  // namespace

void PrintFunctionsUsage(std::FILE* stream, const char* indent) {
  // indent is printed only before the first line; the other lines are written as they stand.
  std::fprintf(stream,
               "%svaromby-cli functions [--json | --listing[=N]] [--all] [-C] [-s] FILE1 FILE2\n"
               "Compares two builds of a program (PE or ELF, x86 or x86-64, any lengths)\n"
               "function by function: one line per function that is not identical\n"
               "(status, similarity, both addresses, both sizes, name), then the sections\n"
               "and the strings that differ, then a summary.\n"
               "  --json          JSON Lines: every function pair, sections, strings, summary\n"
               "  --listing[=N]   a unified diff of each changed function's instructions\n"
               "                  with N (0 to 64, default 3) lines of context\n"
               "  --all           list identical functions too\n"
               "  -C, --demangle  show C++ names demangled (JSON adds name1_demangled and\n"
               "                  name2_demangled)\n"
               "  --no-color      no colours in the listing\n"
               "  -s, --quiet     print nothing; only the exit status tells the result\n"
               "Exit status: 0 every function identical and no section differs,\n"
               "1 something differs, 2 trouble.\n",
               indent);
}

int RunFunctionsCommand(std::span<const std::string_view> args, std::FILE* out, std::FILE* err) {
  const std::optional<Options> options = ParseOptions(args, err);
  // ParseOptions has already written its message to err.
  if (!options) return kExitTrouble;
  if (options->help) {
    PrintFunctionsUsage(out, "Usage: ");
    // Help goes to out; the status is 0 only when the flush succeeds.
    return std::fflush(out) == 0 ? kExitIdentical : kExitTrouble;
  }
  return Compare(*options, out, err);
}

}  // namespace varomby::cli
