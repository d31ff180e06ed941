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
#include "common/hex_digits.h"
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

// Patch and Apply run the patch and apply command entry points through RunCommand with the given
// arguments. They return the captured status, stdout and stderr and add nothing else.
ProgramOutput Patch(const std::vector<std::string>& args) { return RunCommand(RunPatchCommand, args); }
ProgramOutput Apply(const std::vector<std::string>& args) { return RunCommand(RunApplyCommand, args); }

// Hashes the whole string in one Update and returns Sha256Text of the digest, which is the same
// hex text the commands print for a file's sha256.
std::string DigestText(const std::string& bytes) {
  Sha256 hash;
  hash.Update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return Sha256Text(hash.Finish());
}

// Builds the exact last line a jsonl patch must end with: both sizes, then both SHA-256 digests,
// in that key order, ending in a newline. For a 3-byte first file and a 4-byte second file it
// starts {"kind":"files","size1":3,"size2":4,... The checks compare whole strings, so key order
// and spacing must match byte for byte.
std::string FilesLine(const std::string& first, const std::string& second) {
  return R"({"kind":"files","size1":)" + std::to_string(first.size()) + R"(,"size2":)" + std::to_string(second.size()) +
         R"(,"sha256_1":")" + DigestText(first) + R"(","sha256_2":")" + DigestText(second) + "\"}\n";
}

TEST(PatchCommandTest, WritesTheRowsThenTheFilesLine) {
  TempDir dir;
  // A run that crosses the comparison's blocks as well as short ones.
  std::string first(5 << 20, '\x11');
  std::string second = first;
  // Two bytes at offset 3 make a short run near the start of the file.
  second.replace(3, 2, "\x75\x76");
  // Thirty bytes starting 10 before the 2 MiB mark (offsets 2097142 to 2097171) make a run that
  // straddles offset 2 MiB.
  second.replace((2 << 20) - 10, 30, std::string(30, '\x90'));
  const std::string path1 = dir.Write("first.bin", first);
  const std::string path2 = dir.Write("second.bin", second);

  // The compare command's --json output is the reference. The patch must print exactly those rows
  // followed by the files line, so any drift between the two commands' row text fails here.
  const ProgramOutput rows = RunCommand(RunCompareCommand, {"--json", path1, path2});
  const ProgramOutput patch = Patch({path1, path2});
  EXPECT_EQ(patch.status, kExitDiffer);
  EXPECT_EQ(patch.err, "");
  EXPECT_EQ(patch.out, rows.out + FilesLine(first, second));
  // Pins DigestText to the standard SHA-256 digest of "abc". A broken helper could otherwise make
  // both sides of the earlier comparison agree.
  EXPECT_EQ(DigestText("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // A file patched against itself yields no rows, only the files line, with kExitIdentical. Giving
  // --format=jsonl explicitly yields the same shape of output the first call produced without any
  // format option.
  const ProgramOutput same = Patch({"--format=jsonl", path1, path1});
  EXPECT_EQ(same.status, kExitIdentical);
  EXPECT_EQ(same.out, FilesLine(first, first));
}

// Each refusal must exit with kExitTrouble, print nothing on stdout, and print exactly one message
// line on stderr. The length mismatch is reported with the bare "varomby-cli:" prefix rather than
// "varomby-cli patch:". --json is refused here even though the compare command accepts it.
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
  // Both runs fall well inside 4096 bytes: 0x40C is 1036 (4 bytes) and 0x800 is 2048 (2 bytes).
  // These are the decimal offsets the hand-written patch uses further down.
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
  // Only offset 0x10 differs from the first file, outside both runs. Every run therefore still
  // holds its old bytes, yet the file's digest matches neither named file.
  std::string other = pair.first;  // neither file, every run's old bytes
  other[0x10] = '\x42';
  std::string half = pair.first;  // the second run applied only
  half.replace(0x800, 2, "\x90\x90");
  // Changes the first byte of the run at 0x40C to 0x77. That run then holds neither its old bytes
  // (11111111) nor its new ones.
  std::string foreign = pair.first;
  foreign.replace(0x40C, 1, "\x77");
  // This is what --force must produce from other: both runs' new bytes, with the stray byte at
  // 0x10 kept as it was.
  const std::string patched = [&] {
    std::string bytes = other;
    bytes.replace(0x40C, 4, "\x03\x44\x24\x04");
    return bytes.replace(0x800, 2, "\x90\x90");
  }();
  // Builds the shared opening of the "wrong file" messages from the target's own size and digest.
  // Each case's text then goes on to say what state the runs are in.
  const auto neither = [](const std::string& bytes) {
    return "not the file this patch was made from (size " + std::to_string(bytes.size()) + ", sha256 " +
           DigestText(bytes) + ")";
  };
  // A status of 2 means a refusal, and result is then the untouched target, as it is on a dry run.
  // A status of 0 can still carry an "already applied" note on stderr. The 4000-byte file reads as
  // every run holding its old bytes, because both runs end before the cut (0x40C+4 = 1040 and
  // 0x800+2 = 2050).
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
    // A fresh directory per case means a file written by one case cannot be seen by the next.
    TempDir dir;
    const std::string path1 = dir.Write("first.bin", pair.first);
    const std::string path2 = dir.Write("second.bin", pair.second);
    const std::string patch = (dir.path() / "change.jsonl").string();
    std::FILE* out = std::fopen(patch.c_str(), "wb");
    // The patch text is written into change.jsonl through the given stream instead of stdout. The
    // ASSERT stops the case before apply runs against a missing or empty patch.
    ASSERT_EQ(RunCommand(RunPatchCommand, {path1, path2}, out).status, kExitDiffer);
    const std::string target = dir.Write("target.bin", c.target);
    std::vector<std::string> args = c.options;
    // Options come first, then the patch, then the target.
    args.insert(args.end(), {patch, target});
    const ProgramOutput result = Apply(args);
    EXPECT_EQ(result.status, c.status);
    // The message is expected after "varomby-cli apply: ", the target path and ": ". An empty
    // message means stderr must stay empty.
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
  // The first row's new bytes end in 05 where the second file has 04, at 0x40C+3 = 0x40F. Every
  // row's old bytes still match the first file, so only the check of the finished copy can catch
  // this.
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
    // The target keeps its old content in both runs.
    EXPECT_EQ(ReadWholeFile(target), pair.first);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    // Only the two input files remain, so neither out.bin nor any temporary file was left behind.
    EXPECT_EQ(names, (std::set<std::string>{"change.jsonl", "target.bin"}));
  }
}

// Writes `varomby-cli patch ARGS` into the file `path`; its exit status.
int PatchInto(const std::string& path, const std::vector<std::string>& args) {
  // The stream takes the place of stdout for the command, so the patch lands in path and only the
  // status is kept.
  return RunCommand(RunPatchCommand, args, std::fopen(path.c_str(), "wb")).status;
}

TEST(PatchCommandTest, EachFormatCarriesTheChangeThereAndBack) {
#ifndef VAROMBY_CLI_FIXTURE_DIR
  // The test is skipped when the build defines no fixture directory.
  GTEST_SKIP() << "MinGW-w64 i686 not found: no fixture DLLs";
#else
  const std::string fixtures = VAROMBY_CLI_FIXTURE_DIR;
  const std::string original = ReadWholeFile(fixtures + "/licence-original.dll");
  // A jz made jnz with NOPs after it in .text, and a header byte: both
  // have RVAs.
  std::string edited = original;
  // Three bytes at 0x409 and one header byte at 0xD8 differ. The "two builds" cases instead
  // compare against a separately built DLL.
  edited.replace(0x409, 3, "\x75\x90\x90");
  edited[0xD8] = '\x01';
  const struct {
    const char* name;
    std::string changed;
    std::string format;
  } cases[] = {
      {"jsonl", edited, "jsonl"},
      {"jsonl, two builds", ReadWholeFile(fixtures + "/licence-patched.dll"), "jsonl"},
      {"1337", edited, "1337"},
      {"xxd", edited, "xxd"},
      {"xxd, two builds", ReadWholeFile(fixtures + "/licence-patched.dll"), "xxd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path1 = dir.Write("licence.dll", original);
    const std::string path2 = dir.Write("changed.dll", c.changed);
    const std::string patch = (dir.path() / "change.patch").string();
    ASSERT_EQ(PatchInto(patch, {"--format=" + c.format, path1, path2}), kExitDiffer);
    const std::string copy = dir.Write("copy.dll", original);
    // The xxd form is checked with the system's xxd -r, which writes each line's bytes into copy
    // at that line's offset. That path only goes forward; there is no revert.
    if (c.format == "xxd") {
      ASSERT_EQ(varomby::testing::RunShellCommand("xxd -r - '" + copy + "' < '" + patch + "'").status, 0);
      EXPECT_EQ(ReadWholeFile(copy), c.changed);
      continue;
    }
    // Applying and then reverting must both print nothing on stderr and must leave exactly the
    // changed file and then the original.
    EXPECT_EQ(Apply({patch, copy}).err, "");
    EXPECT_EQ(ReadWholeFile(copy), c.changed);
    EXPECT_EQ(Apply({"--revert", patch, copy}).err, "");
    EXPECT_EQ(ReadWholeFile(copy), original);
  }
#endif
}

TEST(PatchCommandTest, WritesTheFormsOfOneChange) {
  TempDir dir;
  // A PE32 image's headers (image base 0x10000000) and one section, .text,
  // whose raw data at 0x200 loads at RVA 0x1000.
  std::string image(0x400, '\0');
  // Writes a 32-bit value little-endian, low byte first, at the given offset.
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>(value >> (8 * i));
  };
  image.replace(0, 2, "MZ");
  // The word at 0x3C points to the PE signature at 0x40.
  put32(0x3C, 0x40);
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  put32(0x44, 0x14C | (1u << 16));  // Machine i386, one section
  put32(0x54, 0xE0 | (0x2102u << 16));
  put32(0x58, 0x10B);       // PE32
  put32(0x74, 0x10000000);  // ImageBase
  put32(0x94, 0x200);       // SizeOfHeaders
  image.replace(0x138, 5, ".text");
  put32(0x140, 0x200);   // VirtualSize
  put32(0x144, 0x1000);  // VirtualAddress
  put32(0x148, 0x200);   // SizeOfRawData
  put32(0x14C, 0x200);   // PointerToRawData
  std::string changed = image;
  // Offset 0x20A lies in .text's raw data, which starts at 0x200, so its RVA is 0x1000+0x0A =
  // 0x100A.
  changed.replace(0x20A, 2, "\x75\x90");
  // Eighteen bytes at 0x300 get RVAs 0x1100 through 0x1111.
  changed.replace(0x300, 18, std::string(18, '\xCC'));
  // A header byte's RVA equals its offset, here 0x10, because the headers load at RVA 0 up to
  // SizeOfHeaders 0x200.
  changed[0x10] = '\x01';
  const std::string path1 = dir.Write("some.dll", image);
  const std::string path2 = dir.Write("changed.dll", changed);
  const ProgramOutput debuggerFile = Patch({"--format=1337", path1, path2});
  // The expected output opens with ">" and the file's base name, then one RVA:old->new line per
  // changed byte in offset order. RVAs are uppercase hex without padding, and the image base is
  // not added.
  std::string expected = ">some.dll\n10:00->01\n100A:00->75\n100B:00->90\n";
  for (int i = 0; i < 18; ++i) expected += HexNumber(0x1100 + i) + ":00->CC\n";
  EXPECT_EQ(debuggerFile.status, kExitDiffer);
  EXPECT_EQ(debuggerFile.out, expected);
  const ProgramOutput dump = Patch({"--format=xxd", path1, path2});
  EXPECT_EQ(dump.status, kExitDiffer);
  // Each xxd line is an 8-digit lowercase offset, then bytes in pairs separated by spaces, at most
  // 16 bytes to a line. That is why the 18-byte run splits at 0x310.
  EXPECT_EQ(dump.out,
            "00000010: 01\n0000020a: 7590\n00000300: cccc cccc cccc cccc cccc cccc cccc cccc\n00000310: cccc\n");

  // A byte past the section's raw data and the headers has no RVA.
  std::string longer = image + std::string(16, '\0');
  std::string beyond = longer;
  beyond[0x405] = '\x01';
  const ProgramOutput outside =
      Patch({"--format=1337", dir.Write("longer.dll", longer), dir.Write("beyond.dll", beyond)});
  EXPECT_EQ(outside.status, kExitTrouble);
  EXPECT_EQ(outside.out, "");
  EXPECT_EQ(outside.err,
            "varomby-cli: the byte at offset 0x405 lies outside every section and the headers: it has no RVA for "
            "the 1337 format\n");
  // Even a file compared with itself is refused in the 1337 format when it is not a PE image.
  const std::string plain = dir.Write("plain.bin", std::string(16, 'a'));
  const ProgramOutput notPe = Patch({"--format=1337", plain, plain});
  EXPECT_EQ(notPe.status, kExitTrouble);
  EXPECT_EQ(notPe.err, "varomby-cli: " + plain + ": not a PE image (the 1337 format counts RVAs in one)\n");
}

}  // namespace
}  // namespace varomby::cli
