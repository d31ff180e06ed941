#pragma once
// `varomby-cli apply [--revert] [--dry-run] [-o OUT] PATCH TARGET`: applies
// the JSON Lines of `varomby-cli --json` to TARGET as a verified patch, all
// runs or none.
#include <cstdio>
#include <span>
#include <string_view>

namespace varomby::cli {

// Runs the command with the arguments after "apply"; PATCH "-" is read from
// standard input. Returns 0 when the patch was applied (or, with
// --dry-run, would apply) or was applied before, else 2 with one line on
// `err`.
int RunApplyCommand(std::span<const std::string_view> args, std::FILE* out, std::FILE* err);
// The same with `in` as standard input.
int RunApplyCommand(std::span<const std::string_view> args, std::FILE* in, std::FILE* out, std::FILE* err);

// The command's part of the usage text, its first line led by `lead`.
void PrintApplyUsage(std::FILE* stream, std::string_view lead);

}  // namespace varomby::cli
