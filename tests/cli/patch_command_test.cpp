// `varomby-cli patch`: the rows and the files line that names both files,
// and apply of such a patch to the file it was made from and to others.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/apply_command.h"
#include "cli/compare_command.h"
#include "cli/patch_command.h"
#include "common/sha256.h"
#include "support/program_output.h"
#include "support/temp_dir.h"

namespace varomby::cli {
namespace {

namespace fs = std::filesystem;
using varomby::testing::ProgramOutput;
using varomby::testing::ReadWholeFile;
using varomby::testing::RunCommand;
using varomby::testing::TempDir;

ProgramOutput Patch(const std::vector<std::string>& args) { return RunCommand(RunPatchCommand, args); }
ProgramOutput Apply(const std::vector<std::string>& args) { return RunCommand(RunApplyCommand, args); }

std::string DigestText(const std::string& bytes) {
  Sha256 hash;
  hash.Update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return Sha256Text(hash.Finish());
}

std::string FilesLine(const std::string& first, const std::string& second) {
  return R"({"kind":"files","size1":)" + std::to_string(first.size()) + R"(,"size2":)" + std::to_string(second.size()) +
         R"(,"sha256_1":")" + DigestText(first) + R"(","sha256_2":")" + DigestText(second) + "\"}\n";
}

TEST(PatchCommandTest, WritesTheRowsThenTheFilesLine) {
  TempDir dir;
  // A run that crosses the comparison's blocks as well as short ones.
  std::string first(5 << 20, '\x11');
  std::string second = first;
  second.replace(3, 2, "\x75\x76");
  second.replace((2 << 20) - 10, 30, std::string(30, '\x90'));
  const std::string path1 = dir.Write("first.bin", first);
  const std::string path2 = dir.Write("second.bin", second);

  const ProgramOutput rows = RunCommand(RunCompareCommand, {"--json", path1, path2});
  const ProgramOutput patch = Patch({path1, path2});
  EXPECT_EQ(patch.status, kExitDiffer);
  EXPECT_EQ(patch.err, "");
  EXPECT_EQ(patch.out, rows.out + FilesLine(first, second));
  EXPECT_EQ(DigestText("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const ProgramOutput same = Patch({"--format=jsonl", path1, path1});
  EXPECT_EQ(same.status, kExitIdentical);
  EXPECT_EQ(same.out, FilesLine(first, first));
}

TEST(PatchCommandTest, RefusesWhatItCannotMake) {
  TempDir dir;
  const std::string path1 = dir.Write("a.bin", "abc");
  const std::string path2 = dir.Write("b.bin", "abcd");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"unknown format",
       {"--format=ihex", path1, path1},
       "varomby-cli patch: unknown format 'ihex' (jsonl, 1337 or xxd)"},
      {"an option of the comparison",
       {"--json", path1, path1},
       "varomby-cli patch: unknown option '--json' (try --help)"},
      {"one file", {path1}, "varomby-cli patch: usage: varomby-cli patch [--format=jsonl|1337|xxd] FILE1 FILE2"},
      {"lengths differ", {path1, path2}, "varomby-cli: the files differ in length (3 and 4 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramOutput result = Patch(c.args);
    EXPECT_EQ(result.status, kExitTrouble);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.message + "\n");
  }
}

// 4 KiB of 0x11 with two changed runs in the second file.
struct Pair {
  std::string first = std::string(4096, '\x11');
  std::string second;
  Pair() {
    second = first;
    second.replace(0x40C, 4, "\x03\x44\x24\x04");
    second.replace(0x800, 2, "\x90\x90");
  }
};

TEST(PatchCommandTest, ApplyChecksTheFileThePatchNames) {
  const Pair pair;
  std::string other = pair.first;  // neither file, every run's old bytes
  other[0x10] = '\x42';
  std::string half = pair.first;  // the second run applied only
  half.replace(0x800, 2, "\x90\x90");
  std::string foreign = pair.first;
  foreign.replace(0x40C, 1, "\x77");
  const std::string patched = [&] {
    std::string bytes = other;
    bytes.replace(0x40C, 4, "\x03\x44\x24\x04");
    return bytes.replace(0x800, 2, "\x90\x90");
  }();
  const auto neither = [](const std::string& bytes) {
    return "not the file this patch was made from (size " + std::to_string(bytes.size()) + ", sha256 " +
           DigestText(bytes) + ")";
  };
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string target;
    int status;
    std::string message;  // after "varomby-cli apply: TARGET: "
    std::string result;
  } cases[] = {
      {"the first file", {}, pair.first, 0, "", pair.second},
      {"the second file", {}, pair.second, 0, "already applied", pair.second},
      {"back from the second file", {"--revert"}, pair.second, 0, "", pair.first},
      {"back from the first file", {"--revert"}, pair.first, 0, "already applied", pair.first},
      {"another file", {}, other, 2, neither(other) + "; every run holds its old bytes (--force applies them)", other},
      {"another file on a dry run",
       {"--dry-run"},
       other,
       2,
       neither(other) + "; every run holds its old bytes (--force applies them)",
       other},
      {"another file, forced", {"--force"}, other, 0, "", patched},
      {"half applied",
       {},
       half,
       2,
       neither(half) + "; half applied: 1 of 2 runs holds the new bytes (first old one at offset 0x40C)",
       half},
      {"foreign bytes",
       {"--dry-run"},
       foreign,
       2,
       neither(foreign) + "; 1 of 2 runs matches neither side (first at offset 0x40C: expected 11111111, found "
                          "77111111)",
       foreign},
      {"a shorter file",
       {},
       pair.first.substr(0, 4000),
       2,
       neither(pair.first.substr(0, 4000)) + "; every run holds its old bytes (--force applies them)",
       pair.first.substr(0, 4000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path1 = dir.Write("first.bin", pair.first);
    const std::string path2 = dir.Write("second.bin", pair.second);
    const std::string patch = (dir.path() / "change.jsonl").string();
    std::FILE* out = std::fopen(patch.c_str(), "wb");
    ASSERT_EQ(RunCommand(RunPatchCommand, {path1, path2}, out).status, kExitDiffer);
    const std::string target = dir.Write("target.bin", c.target);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {patch, target});
    const ProgramOutput result = Apply(args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.message.empty() ? "" : "varomby-cli apply: " + target + ": " + c.message + "\n");
    EXPECT_EQ(ReadWholeFile(target), c.result);
  }
}

TEST(PatchCommandTest, APatchedCopyThatIsNotTheNamedFileIsNotKept) {
  // A run edited by hand: every run holds its old bytes in the first file,
  // but the copy they make is not the second file.
  const Pair pair;
  TempDir dir;
  const std::string target = dir.Write("target.bin", pair.first);
  const std::string patch = dir.Write("change.jsonl", R"({"offset":1036,"hex1":"11111111","hex2":"03442405"})"
                                                      "\n"
                                                      R"({"offset":2048,"hex1":"1111","hex2":"9090"})"
                                                      "\n" +
                                                          FilesLine(pair.first, pair.second));
  std::string made = pair.second;
  made[0x40F] = '\x05';
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-o", "out.bin"}}) {
    std::vector<std::string> args = options;
    if (!args.empty()) args[1] = (dir.path() / args[1]).string();
    args.insert(args.end(), {patch, target});
    const ProgramOutput result = Apply(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "varomby-cli apply: " + target +
                              ": the patched copy is not the file this patch makes (size " +
                              std::to_string(made.size()) + ", sha256 " + DigestText(made) + "); nothing written\n");
    EXPECT_EQ(ReadWholeFile(target), pair.first);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"change.jsonl", "target.bin"}));
  }
}

}  // namespace
}  // namespace varomby::cli
