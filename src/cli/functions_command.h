#pragma once
// `varomby-cli functions [options] FILE1 FILE2`: two builds of a program
// (PE or ELF, x86 or x86-64, any lengths) compared function by function.
#include <cstdio>
#include <span>
#include <string_view>

namespace varomby::cli {

// Runs the command with the arguments after `functions`. Exit status as the
// comparison's: 0 nothing differs, 1 something does, 2 trouble.
int RunFunctionsCommand(std::span<const std::string_view> args, std::FILE* out, std::FILE* err);

// The usage lines shown by both commands' --help, each line after `indent`.
void PrintFunctionsUsage(std::FILE* stream, const char* indent);

}  // namespace varomby::cli
