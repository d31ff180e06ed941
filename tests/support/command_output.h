#pragma once
// Running a command-line command in process with temporary files as its
// output streams, and reading back what it wrote.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varomby::testing {

struct CommandResult {
  int status;
  std::string out;
  std::string err;
};

// Everything written to `stream` from its start; closes it.
inline std::string Drain(std::FILE* stream) {
  std::rewind(stream);
  std::string text;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  std::fclose(stream);
  return text;
}

using CommandFunction = int (*)(std::span<const std::string_view> args, std::FILE* out, std::FILE* err);

// Runs `command` with `args`, its messages into a temporary file and its
// output into `out` (a fresh temporary file when null).
inline CommandResult RunCommand(CommandFunction command, const std::vector<std::string>& args,
                                std::FILE* out = nullptr) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  if (out == nullptr) out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = command(views, out, err);
  return {status, Drain(out), Drain(err)};
}

}  // namespace varomby::testing
