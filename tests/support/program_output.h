#pragma once
// Capturing what a program (or a command run in process) writes.
#include <cstdio>
#include <functional>
#include <string>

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

// Runs `command` through the shell; its exit status and standard output
// (standard error is left to the terminal).
ProgramOutput RunShellCommand(const std::string& command);

}  // namespace varomby::testing
