/*
 * Captures what in-process commands and shell commands write. CaptureOutput hands two temporary
 * files to a callback, then DrainStream reads each back from its start and closes it. RunCommand
 * goes through CaptureOutput when no output stream is given; otherwise it writes to the caller's
 * stream plus its own temporary error stream. RunShellCommand reads a popen pipe to its end and
 * keeps the status only for a normal exit.
 */
#include "support/program_output.h"

#include <sys/wait.h>

#include <cstdio>

namespace varomby::testing {
namespace {

std::string ReadRest(std::FILE* stream) {
  std::string text;
  char block[4096];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, stream)) > 0) text.append(block, n);
  return text;
}

}  // namespace

std::string DrainStream(std::FILE* stream) {
  if (stream == nullptr) return {};
  std::rewind(stream);  // a pipe cannot rewind: then what is left is read
  std::string text = ReadRest(stream);
  std::fclose(stream);
  return text;
}

ProgramOutput RunCommand(CommandFunction command, const std::vector<std::string>& args, std::FILE* out) {
  // The views point into `args`, which outlives the command call, so no copies of the strings are
  // needed.
  const std::vector<std::string_view> views(args.begin(), args.end());
  if (out == nullptr) return CaptureOutput([&](std::FILE* o, std::FILE* e) { return command(views, o, e); });
  std::FILE* err = std::tmpfile();
  ProgramOutput result;
  result.status = command(views, out, err);
  result.out = DrainStream(out);
  result.err = DrainStream(err);
  return result;
}

ProgramOutput CaptureOutput(const std::function<int(std::FILE* out, std::FILE* err)>& run) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // If either temporary file cannot be made, the other one is closed and the default result comes
  // back: status -1 and no text.
  if (out == nullptr || err == nullptr) {
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    return {};
  }
  ProgramOutput result;
  result.status = run(out, err);
  result.out = DrainStream(out);
  result.err = DrainStream(err);
  return result;
}

ProgramOutput RunShellCommand(const std::string& command) {
  ProgramOutput result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  result.out = ReadRest(pipe);
  const int raw = ::pclose(pipe);
  // pclose gives -1 on failure, and a command ended by a signal did not exit, so in both cases the
  // status stays -1.
  if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  return result;
}

}  // namespace varomby::testing
