// `varomby-cli apply`: the round trip on two builds of a real DLL, and a
// target that is never half written: refused patches and targets, links,
// a write that fails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/apply_command.h"
#include "support/program_output.h"
#include "support/temp_dir.h"

namespace varomby::cli {
namespace {

namespace fs = std::filesystem;
using varomby::testing::ProgramOutput;
using varomby::testing::ReadWholeFile;
using varomby::testing::RunCommand;
using varomby::testing::RunShellCommand;
using varomby::testing::TempDir;

// Path of the built program, for the tests that run it through a shell.
const std::string kCli = VAROMBY_CLI_PATH;

// Runs RunApplyCommand with these arguments and gives back its exit status and what it wrote to
// standard output and standard error.
ProgramOutput Apply(const std::vector<std::string>& args) { return RunCommand(RunApplyCommand, args); }

// Single quotes keep a path with spaces as one shell word.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Lists the folder's names so a test can check that no temporary file was left beside the target.
std::set<std::string> FileNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// 4 KiB of 0x11 with 83 C0 1A 90 at 0x40C and 64 bytes of 0x22 at 0x800.
std::string TargetBytes() {
  // 0x40C is offset 1036 and 0x800 is offset 2048, the offsets the patches below name.
  std::string bytes(4096, '\x11');
  bytes.replace(0x40C, 4, "\x83\xC0\x1A\x90");
  bytes.replace(0x800, 64, std::string(64, '\x22'));
  return bytes;
}

TEST(ApplyCommandTest, RoundTripOnTwoBuildsOfADll) {
#ifndef VAROMBY_CLI_FIXTURE_DIR
  // The fixture DLLs exist only when that cross compiler was found.
  GTEST_SKIP() << "MinGW-w64 i686 not found: no fixture DLLs";
#else
  const std::string original = std::string(VAROMBY_CLI_FIXTURE_DIR) + "/licence-original.dll";
  const std::string patched = std::string(VAROMBY_CLI_FIXTURE_DIR) + "/licence-patched.dll";
  TempDir dir;
  const std::string copy = dir.Write("copy.dll", ReadWholeFile(original));
  const std::string patch = (dir.path() / "patch.jsonl").string();
  const std::string out = (dir.path() / "out.dll").string();
  // With --json the comparison writes its runs as patch lines that apply reads.
  const std::string compare = kCli + " --json " + Quoted(original) + " " + Quoted(patched);

  // Straight from the comparison, through standard input.
  EXPECT_EQ(RunShellCommand(compare + " | " + kCli + " apply - " + Quoted(copy)).status, 0);
  EXPECT_EQ(ReadWholeFile(copy), ReadWholeFile(patched));
  // Run again into a file, the comparison exits with 1 for these two builds, and that file is the
  // patch for the steps below.
  EXPECT_EQ(RunShellCommand(compare + " > " + Quoted(patch)).status, 1);
  // --revert takes the patch backwards, so the patched copy becomes the original build again.
  EXPECT_EQ(Apply({"--revert", patch, copy}).status, 0);
  EXPECT_EQ(ReadWholeFile(copy), ReadWholeFile(original));
  // With -o the result goes to a new file, while the original build is read as the target.
  EXPECT_EQ(Apply({"-o", out, patch, original}).status, 0);
  EXPECT_EQ(ReadWholeFile(out), ReadWholeFile(patched));
  // Only the three files made here remain, so no temporary file outlives any of the runs.
  EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"copy.dll", "out.dll", "patch.jsonl"}));
#endif
}

// One patch line: a run at `offset` whose old bytes are hex1 and whose new bytes are hex2.
std::string RunAt(std::uint64_t offset, const std::string& hex1, const std::string& hex2) {
  return R"({"offset":)" + std::to_string(offset) + R"(,"hex1":")" + hex1 + R"(","hex2":")" + hex2 + "\"}";
}

TEST(ApplyCommandTest, RefusalsLeaveTheTargetAsItWas) {
  // good's hex1 is what the target holds at 1036, so it applies; applied's hex2 is what the target
  // holds, so that run is already done.
  const std::string good = R"({"offset":1036,"hex1":"83C01A90","hex2":"03442404"})";
  const std::string applied = R"({"offset":1036,"hex1":"03442404","hex2":"83C01A90"})";
  // The target's 64 bytes of 0x22 at 2048 match this run's hex1, so it holds the old side.
  const std::string longRun =
      R"({"offset":2048,"hex1":")" + std::string(128, '2') + R"(","hex2":")" + std::string(128, 'F') + "\"}";
  // Worked counts: with 128 hex digits (64 bytes) a side, the message shows only 32 digits (16
  // bytes) and "..."; of the four runs of the counted case, applied holds its new side and 0x20
  // its old 11, while 0x10 and 0x30 match neither, giving 2 of 4, first at 0x10; a 2-byte run at
  // 4095 ends at 4097, past 4096.
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string patch;
    bool hardLink;
    std::string message;  // after "varomby-cli apply: "; TARGET and PATCH stand for the paths
  } cases[] = {
      {"mismatch",
       {},
       R"({"offset":1036,"hex1":"03442404","hex2":"00000000"})",
       false,
       "TARGET: 1 of 1 run matches neither side (first at offset 0x40C: expected 03442404, found 83C01A90)"},
      {"mismatch on a dry run",
       {"--dry-run"},
       R"({"offset":1036,"hex1":"03442404","hex2":"00000000"})",
       false,
       "TARGET: 1 of 1 run matches neither side (first at offset 0x40C: expected 03442404, found 83C01A90)"},
      {"long run shows 16 bytes",
       {},
       R"({"offset":2048,"hex1":")" + std::string(128, 'F') + R"(","hex2":")" + std::string(128, '0') + "\"}",
       false,
       "TARGET: 1 of 1 run matches neither side (first at offset 0x800: expected " + std::string(32, 'F') +
           "..., found " + std::string(32, '2') + "...)"},
      {"half applied, named at the first old run",
       {},
       longRun + "\n" + applied,
       false,
       "TARGET: half applied: 1 of 2 runs holds the new bytes (first old one at offset 0x800)"},
      {"some runs match neither side, counted",
       {},
       applied + "\n" + RunAt(0x10, "00", "01") + "\n" + RunAt(0x20, "11", "01") + "\n" + RunAt(0x30, "02", "03"),
       false,
       "TARGET: 2 of 4 runs match neither side (first at offset 0x10: expected 00, found 11)"},
      {"bad patch line", {}, good + "\n{\"hex1\":\"00\",\"hex2\":\"01\"}", false, "PATCH:2: no offset"},
      {"run past the end",
       {},
       R"({"offset":4095,"hex1":"1111","hex2":"0000"})",
       false,
       "PATCH:1: run of 2 bytes at offset 4095 ends past the end of the target (4096 bytes)"},
      {"other hard links", {}, good, true, "TARGET: has other hard links; use -o"},
      {"other hard links on a dry run", {"--dry-run"}, good, true, "TARGET: has other hard links; use -o"},
  };
  // Every case starts from a fresh folder and the same 4 KiB target.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.Write("target.bin", TargetBytes());
    const std::string patch = dir.Write("patch.jsonl", c.patch);
    // The link is made before the folder is listed, so it counts among the names that must remain.
    if (c.hardLink) fs::create_hard_link(target, dir.path() / "link.bin");
    const std::set<std::string> before = FileNames(dir.path());
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {patch, target});
    const ProgramOutput result = Apply(args);
    std::string message = c.message;
    // The placeholders become this case's paths, since each message begins with the path it
    // concerns.
    if (message.starts_with("TARGET")) message.replace(0, 6, target);
    if (message.starts_with("PATCH")) message.replace(0, 5, patch);
    // Exit status 2 with the target's bytes and the folder's names unchanged: a refusal writes
    // nothing and leaves no temporary file.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "varomby-cli apply: " + message + "\n");
    EXPECT_EQ(ReadWholeFile(target), TargetBytes());
    EXPECT_EQ(FileNames(dir.path()), before);
  }
}

TEST(ApplyCommandTest, AlreadyAppliedAndDryRunWriteNothing) {
  TempDir dir;
  const std::string target = dir.Write("target.bin", TargetBytes());
  // hex2 equals the bytes at 1036, so the command reports the patch as already applied and exits
  // with 0.
  const std::string patch = dir.Write("patch.jsonl", R"({"offset":1036,"hex1":"03442404","hex2":"83C01A90"})");
  // This hex1 matches the target, so the run would be written; a dry run must write nothing and
  // print nothing.
  const std::string revert = dir.Write("revert.jsonl", R"({"offset":1036,"hex1":"83C01A90","hex2":"03442404"})");
  const auto inode = fs::status(target).permissions();
  struct stat before {};
  // The inode number taken before both runs shows afterwards whether the file was replaced or left
  // alone.
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  const ProgramOutput applied = Apply({patch, target});
  EXPECT_EQ(applied.status, 0);
  EXPECT_EQ(applied.err, "varomby-cli apply: " + target + ": already applied\n");
  const ProgramOutput dryRun = Apply({"--dry-run", revert, target});
  EXPECT_EQ(dryRun.status, 0);
  EXPECT_EQ(dryRun.err, "");

  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // never replaced
  EXPECT_EQ(ReadWholeFile(target), TargetBytes());
  EXPECT_EQ(fs::status(target).permissions(), inode);
}

TEST(ApplyCommandTest, ReplacesTheFileALinkNamesAndKeepsItsMode) {
  TempDir dir;
  const std::string target = dir.Write("target.bin", TargetBytes());
  // An unusual mode, which the replaced file must keep.
  fs::permissions(target, fs::perms(0750));
  const fs::path link = dir.path() / "link.bin";
  // A relative symlink: the command must write the file it names and leave the link itself as it
  // was.
  fs::create_symlink("target.bin", link);
  const std::string patch = dir.Write("patch.jsonl", R"({"offset":1036,"hex1":"83C01A90","hex2":"03442404"})");

  ASSERT_EQ(Apply({patch, link.string()}).status, 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "target.bin");
  std::string expected = TargetBytes();
  expected.replace(0x40C, 4, "\x03\x44\x24\x04");
  EXPECT_EQ(ReadWholeFile(target), expected);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0750));
}

TEST(ApplyCommandTest, ReplacesAFileWhoseNameFillsTheFolderEntry) {
  TempDir dir;
  // 255 bytes is the longest name a single folder entry may hold on common Linux file systems, so
  // there is no room to lengthen it; the command must still succeed and print nothing.
  const std::string target = dir.Write(std::string(255, 'n'), TargetBytes());
  const std::string patch = dir.Write("patch.jsonl", R"({"offset":1036,"hex1":"83C01A90","hex2":"03442404"})");
  EXPECT_EQ(Apply({patch, target}).err, "");
  EXPECT_EQ(ReadWholeFile(target).substr(0x40C, 4), "\x03\x44\x24\x04");
}

TEST(ApplyCommandTest, OutputLeavesAHardLinkedTargetAlone) {
  TempDir dir;
  const std::string target = dir.Write("target.bin", TargetBytes());
  fs::permissions(target, fs::perms(0640));
  fs::create_hard_link(target, dir.path() / "link.bin");
  const std::string patch = dir.Write("patch.jsonl", R"({"offset":1036,"hex1":"83C01A90","hex2":"03442404"})");
  const std::string out = (dir.path() / "out.bin").string();

  // With -o a hard-linked target is allowed: the target and its other link keep the old bytes, and
  // the new file takes the target's mode 0640.
  ASSERT_EQ(Apply({"-o", out, patch, target}).status, 0);
  EXPECT_EQ(ReadWholeFile(target), TargetBytes());
  EXPECT_EQ(ReadWholeFile(dir.path() / "link.bin"), TargetBytes());
  EXPECT_EQ(ReadWholeFile(out).substr(0x40C, 4), "\x03\x44\x24\x04");
  EXPECT_EQ(fs::status(out).permissions(), fs::perms(0640));
}

TEST(ApplyCommandTest, AWriteThatFailsLeavesTheTargetIntact) {
  TempDir dir;
  // A 1 MiB target, far above the 100 KiB the command may write, so writing the copy must fail.
  const std::string bytes(1 << 20, '\x11');
  const std::string target = dir.Write("target.bin", bytes);
  // Offset 1000000 lies inside the 1048576-byte target, and the 0x11 there matches hex1, so only
  // the write can fail.
  const std::string patch = dir.Write("patch.jsonl", R"({"offset":1000000,"hex1":"11","hex2":"00"})");
  // A file size limit of about 100 KiB for the command alone.
  const ProgramOutput result =
      RunShellCommand("ulimit -f 200; exec " + kCli + " apply " + Quoted(patch) + " " + Quoted(target) + " 2>&1");
  // Through exec the shell's status is the command's own, and through 2>&1 its message arrives on
  // the captured standard output.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "varomby-cli apply: " + target + ": cannot write: File too large\n");
  EXPECT_EQ(ReadWholeFile(target), bytes);
  // The failed write leaves no temporary file behind.
  EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"patch.jsonl", "target.bin"}));
}

}  // namespace
}  // namespace varomby::cli
