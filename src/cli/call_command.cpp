#include "cli/call_command.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli/message_text.h"
#include "common/hex_digits.h"
#include "common/whole_file.h"
#include "memmodule/machine/create_machine.h"
#include "memmodule/memory_module.h"

namespace varomby::cli {
namespace {

constexpr int kExitCallDone = 0;
constexpr int kExitCallFailed = 2;
constexpr std::size_t kMaxArguments = CodeRunner::kArgumentCount;
constexpr unsigned kDefaultTimeoutSeconds = 10;

int Fail(std::FILE* err, const std::string& message) {
  std::fprintf(err, "varomby-cli call: %s\n", message.c_str());
  return kExitCallFailed;
}

// Fail for a parser that returns nothing.
std::nullopt_t Refuse(std::FILE* err, const std::string& message) {
  Fail(err, message);
  return std::nullopt;
}

const char* CallEndText(CallEnd end) {
  switch (end) {
    case CallEnd::kReturned: return "returned";
    case CallEnd::kInvalidRead: return "invalid read";
    case CallEnd::kInvalidWrite: return "invalid write";
    case CallEnd::kInvalidInstruction: return "invalid instruction";
    case CallEnd::kBreakpoint: return "breakpoint";
    case CallEnd::kHalt: return "halt";
    case CallEnd::kDivideError: return "divide error";
    case CallEnd::kPrivilegedInstruction: return "privileged instruction";
    case CallEnd::kInstructionLimit: return "instruction limit";
  }
  return "fault";
}

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// What the command line asked for.
struct CallRequest {
  std::string path;
  std::string exportName;
  CodeRunner::Arguments arguments{};
  unsigned timeoutSeconds = kDefaultTimeoutSeconds;  // 0: none
  bool help = false;
};

// Splits the arguments into --timeout (anywhere before "--") and the
// positional DLL, EXPORT and ARGs; a message on `err` and nothing on error.
std::optional<CallRequest> ParseRequest(std::span<const std::string_view> args, std::FILE* err) {
  CallRequest request;
  std::vector<std::string_view> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || (!arg.starts_with("--") && arg != "-h")) {
      positional.push_back(arg);  // "-1" is an argument, not an option
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      request.help = true;
      return request;
    }
    std::string_view seconds;
    if (arg.starts_with("--timeout=")) {
      seconds = arg.substr(10);
    } else if (arg == "--timeout") {
      if (i + 1 == args.size()) return Refuse(err, "--timeout needs a number of seconds");
      seconds = args[++i];
    } else {
      return Refuse(err, "unknown option: " + EscapeMessageText(arg));
    }
    const auto value = ParseUnsignedNumber(seconds, 10);
    if (!value || *value > UINT32_MAX) {
      return Refuse(err, "not a whole number of seconds: " + EscapeMessageText(seconds));
    }
    request.timeoutSeconds = static_cast<unsigned>(*value);
  }
  if (positional.size() < 2) {
    return Refuse(err, "usage: varomby-cli call [--timeout SECONDS] DLL EXPORT [ARG ...] (at most ten arguments)");
  }
  if (positional.size() > 2 + kMaxArguments) return Refuse(err, "at most ten arguments can be passed");
  for (std::size_t i = 2; i < positional.size(); ++i) {
    const auto value = ParseCallArgument(positional[i]);
    if (!value) return Refuse(err, "not a 32-bit number: " + EscapeMessageText(positional[i]));
    request.arguments[i - 2] = *value;
  }
  request.path = positional[0];
  request.exportName = positional[1];
  return request;
}

// Maps the image, finds the export and calls it; prints EAX when the
// routine returns, reports how it faulted otherwise.
int LoadAndCall(const std::vector<std::uint8_t>& image, const CallRequest& request, std::FILE* out, std::FILE* err) {
  const std::string exportText = EscapeMessageText(request.exportName);
  // Without a time limit the instruction cap goes too: "no limit" means none.
  MachineLimits limits;
  if (request.timeoutSeconds == 0) limits.instructionBudget = UINT64_MAX;
  const auto machine = CreateMachine32(limits);
  if (!machine) return Fail(err, "no 32-bit machine is available on this host");
  MemoryModule module(*machine);
  if (!module.Load(image)) return Fail(err, EscapeMessageText(request.path) + ": the image does not load");
  const std::uint32_t address = module.GetProc(request.exportName);
  if (address == 0) return Fail(err, exportText + ": no such export");
  const CallOutcome outcome = machine->CallReportingFaults(address, request.arguments);
  if (outcome.end != CallEnd::kReturned) {
    return Fail(err, exportText + ": " + CallEndText(outcome.end) + " at " + Hex8(outcome.address));
  }
  std::fprintf(out, "%08X\n", outcome.eax);
  return 0;
}

// Waits until the other end of `pipe` closes (the child has ended) or
// `timeoutSeconds` pass (0: no limit); false on timeout.
bool WaitForClose(int pipe, unsigned timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    int wait = -1;
    if (timeoutSeconds != 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      wait = static_cast<int>(std::min<long long>(left, 60'000));
    }
    pollfd entry{pipe, POLLIN, 0};
    const int ready = ::poll(&entry, 1, wait);
    if (ready < 0 && errno != EINTR) return true;  // cannot wait: let waitpid do it
    if (ready <= 0) continue;
    char byte = 0;
    if (::read(pipe, &byte, 1) <= 0) return true;  // EOF: the child is gone
  }
}

// Runs `work` in a child process: the image's code runs on an emulator that
// ends the whole process on some invalid instructions, and a hostile DLL
// must neither take the command down nor outlive it. The child writes its
// own output and messages; its standard error is ours.
int RunIsolated(std::FILE* out, std::FILE* err, const CallRequest& request,
                const std::function<int(std::FILE*)>& work) {
  std::fflush(out);
  std::fflush(err);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return work(err);  // no pipe to spare: run it here
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return work(err);  // no process to spare: run it here
  }
  if (child == 0) {
    ::close(ends[0]);
    // The child dies with its parent; a parent that died before the request
    // took effect shows as a new parent process id.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(kExitCallFailed);
    int status = work(err);
    // The result is written here, in the child: a write that fails is the
    // command's failure, which the parent cannot see otherwise.
    if ((std::fflush(out) != 0 || std::ferror(out) != 0) && status != kExitCallFailed) {
      status = Fail(err, "cannot write the output");
    }
    std::fflush(err);
    ::_exit(status);  // closes the write end: the parent stops waiting
  }
  ::close(ends[1]);
  const bool ended = WaitForClose(ends[0], request.timeoutSeconds);
  ::close(ends[0]);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Fail(err, "lost the process that ran the image");
  }
  if (!ended) {
    return Fail(err, EscapeMessageText(request.exportName) + ": timed out after " +
                         std::to_string(request.timeoutSeconds) + " s");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return Fail(err, EscapeMessageText(request.path) + ": the image's code ended the emulator (signal " +
                       std::to_string(WTERMSIG(status)) + ")");
}

}  // namespace

std::optional<std::uint32_t> ParseCallArgument(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    const auto value = ParseUnsignedNumber(text.substr(2), 16);
    if (!value || *value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
  }
  const bool negative = text.starts_with('-');
  const auto value = ParseUnsignedNumber(negative ? text.substr(1) : text, 10);
  if (!value) return std::nullopt;
  if (!negative) {
    if (*value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
  }
  if (*value > std::uint64_t{1} << 31) return std::nullopt;
  return static_cast<std::uint32_t>(0 - *value);
}

void PrintCallUsage(std::FILE* stream) {
  std::fprintf(stream,
               "Usage: varomby-cli call [--timeout SECONDS] DLL EXPORT [ARG ...]\n"
               "Loads a 32-bit DLL in memory, calls EXPORT (a name or a decimal ordinal)\n"
               "with up to ten 32-bit arguments (decimal or 0x hex) and prints EAX.\n"
               "Code that faults, runs more than 50,000,000 instructions on the emulated\n"
               "CPU (\"instruction limit at ADDRESS\") or runs longer than SECONDS (default\n"
               "10; 0 = no limit, the instruction cap included) gives exit status 2 and\n"
               "one line saying so.\n");
}

int RunCallCommand(std::span<const std::string_view> args, std::FILE* out, std::FILE* err) {
  const auto request = ParseRequest(args, err);
  if (!request) return kExitCallFailed;
  if (request->help) {
    PrintCallUsage(out);
    return std::fflush(out) == 0 && !std::ferror(out) ? kExitCallDone : Fail(err, "cannot write the output");
  }
  const std::string pathText = EscapeMessageText(request->path);
  const Result<ByteBuffer, WholeFileProblem> file = ReadWholeFile(request->path);
  if (!file) {
    switch (file.Error()) {
      case WholeFileProblem::kCannotOpen: return Fail(err, pathText + ": cannot open the file");
      case WholeFileProblem::kTooLarge: return Fail(err, pathText + ": the file is larger than 1 GiB");
      case WholeFileProblem::kCannotRead: return Fail(err, pathText + ": cannot read the file");
    }
  }
  const ByteBuffer& image = *file;
  return RunIsolated(out, err, *request,
                     [&](std::FILE* childErr) { return LoadAndCall(image, *request, out, childErr); });
}

}  // namespace varomby::cli
