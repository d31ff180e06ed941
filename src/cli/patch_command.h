#pragma once
// `varomby-cli patch [--format=FORMAT] FILE1 FILE2`: the comparison of two
// files as a patch that turns FILE1 into FILE2: the --json rows and a last
// line naming both files by size and SHA-256 (jsonl), the debugger's .1337
// patch of a PE image, or lines for `xxd -r`.
#include <cstdio>
#include <span>
#include <string_view>

namespace varomby::cli {

// Runs the command with the arguments after "patch". Exit status as the
// comparison's: 0 identical, 1 different, 2 trouble (with one line on `err`).
int RunPatchCommand(std::span<const std::string_view> args, std::FILE* out, std::FILE* err);

// The command's part of the usage text, its first line led by `lead`.
void PrintPatchUsage(std::FILE* stream, std::string_view lead);

}  // namespace varomby::cli
