#pragma once
// Capturing what a program (or a command run in process) writes.
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varomby::testing {

struct ProgramOutput {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Everything in `stream` from its start (or, for a pipe, what is left);
// closes the stream.
std::string DrainStream(std::FILE* stream);

// Calls `run` with two fresh temporary streams as its standard output and
// error; its return value and what it wrote to each.
ProgramOutput CaptureOutput(const std::function<int(std::FILE* out, std::FILE* err)>& run);

// A command-line command run in process: its arguments, output and messages.
using CommandFunction = int (*)(std::span<const std::string_view> args, std::FILE* out, std::FILE* err);

// Runs `command` with `args`, its messages into a temporary stream and its
// output into `out` (a fresh temporary stream when null); `out` is closed.
ProgramOutput RunCommand(CommandFunction command, const std::vector<std::string>& args, std::FILE* out = nullptr);

// Runs `command` through the shell; its exit status and standard output
// (standard error is left to the terminal).
ProgramOutput RunShellCommand(const std::string& command);

}  // namespace varomby::testing
