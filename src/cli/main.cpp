// varomby-cli: the command-line front end. The first argument may name a
// subcommand; anything else is the comparison.
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)  // set by the C library's headers above
#include <malloc.h>
#endif

#include "cli/apply_command.h"
#include "cli/call_command.h"
#include "cli/compare_command.h"
#include "cli/functions_command.h"
#include "cli/patch_command.h"

namespace {

using CommandFunction = int (*)(std::span<const std::string_view> args, std::FILE* out, std::FILE* err);

struct Subcommand {
  std::string_view name;
  CommandFunction run;
};

// Subcommands chosen by the first argument; each gets the arguments after
// its name. Add one as a line {"name", RunNameCommand}.
std::span<const Subcommand> Subcommands() {
  static const std::vector<Subcommand> subcommands = {
      {"call", varomby::cli::RunCallCommand},
      {"apply", varomby::cli::RunApplyCommand},
      {"patch", varomby::cli::RunPatchCommand},
      {"functions", varomby::cli::RunFunctionsCommand},
  };
  return subcommands;
}

// A large output buffer: rows are written in big blocks, not line by line.
constexpr std::size_t kOutputBufferSize = 1 << 20;

// A command runs briefly: memory it frees (a table built while an image is
// read, rows held back) stays with it for its next allocations instead of
// going back to the system, whose fresh pages then cost a fault each; and
// its heaps grow in large steps, not a page table change for every few
// pages (costly once a second thread shares them).
void TuneMemoryForAShortCommand() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 8 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  TuneMemoryForAShortCommand();
  // Left unfilled: zeroing it cost every start a megabyte of page faults,
  // and output touches only the pages it reaches.
  static const std::unique_ptr<char[]> outputBuffer = std::make_unique_for_overwrite<char[]>(kOutputBufferSize);
  std::setvbuf(stdout, outputBuffer.get(), _IOFBF, kOutputBufferSize);

  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::span<const std::string_view> rest(args);
  CommandFunction command = varomby::cli::RunCompareCommand;
  std::string_view name;
  for (const Subcommand& subcommand : Subcommands()) {
    if (!rest.empty() && rest.front() == subcommand.name) {
      command = subcommand.run;
      name = subcommand.name;
      rest = rest.subspan(1);
      break;
    }
  }
  const int status = command(rest, stdout, stderr);
  // Output that did not reach its file is a failure, whatever the command
  // did; a command that failed has said why already.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    if (status != varomby::cli::kExitTrouble) {
      std::fprintf(stderr, "varomby-cli%s%.*s: cannot write the output\n", name.empty() ? "" : " ",
                   static_cast<int>(name.size()), name.data());
    }
    return varomby::cli::kExitTrouble;
  }
  return status;
}
