// Apply as a whole, on files: a target changed by another program while
// its patch is read, and what the patched copy keeps of the file it
// replaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apply/apply.h"
#include "support/temp_dir.h"

namespace varomby::apply {
namespace {

namespace fs = std::filesystem;
using varomby::testing::ReadWholeFile;
using varomby::testing::TempDir;

const std::string kRun = R"({"offset":16,"hex1":"1111","hex2":"ABCD"})";

std::set<std::string> FileNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Applies kRun, fed through a pipe, to `target`. Once the patch's first
// megabytes (blank lines) are read, which Apply does only with the target
// open and its copy begun, `meanwhile` runs; then the run follows.
ApplyOutcome ApplyWhileSomethingHappens(const std::string& target, const std::function<void()>& meanwhile) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  std::FILE* in = ::fdopen(ends[0], "r");
  ApplyOutcome outcome;
  std::thread applying([&] { outcome = Apply({"-", in}, target, {}); });
  // More than the pipe and one read of Apply's hold: the write returns
  // only once Apply has read most of it.
  const std::string blank((1 << 20) + (128 << 10), '\n');
  for (std::size_t at = 0; at < blank.size();) {
    const ssize_t n = ::write(ends[1], blank.data() + at, blank.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  meanwhile();
  const std::string run = kRun + "\n";
  EXPECT_EQ(::write(ends[1], run.data(), run.size()), static_cast<ssize_t>(run.size()));
  ::close(ends[1]);
  applying.join();
  std::fclose(in);
  return outcome;
}

// Waits until the system's file clock has moved past `seconds` and
// `nanoseconds`, so that a write now gives the file a later time.
void WaitForTheFileClock(const struct timespec& stamp) {
  for (;;) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > stamp.tv_sec || (now.tv_sec == stamp.tv_sec && now.tv_nsec > stamp.tv_nsec)) return;
    std::this_thread::yield();
  }
}

TEST(ApplyRun, RefusesATargetReplacedOrEditedWhileItsPatchIsRead) {
  const std::string original(64, '\x11');
  std::string edited = original;
  edited[40] = 'E';
  const std::string replacement(64, '\x11');
  std::string patched = original;
  patched.replace(16, 2, "\xAB\xCD");
  const struct {
    const char* name;
    std::function<void(const std::string& target)> meanwhile;
    std::string left;  // what the target holds afterwards
  } cases[] = {
      {"left alone", [](const std::string&) {}, patched},
      {"replaced by a rename",
       [&](const std::string& target) {
         const std::string other = target + ".new";
         std::FILE* file = std::fopen(other.c_str(), "wb");
         std::fwrite(replacement.data(), 1, replacement.size(), file);
         std::fclose(file);
         fs::rename(other, target);
       },
       replacement},
      {"edited in place outside the run",
       [](const std::string& target) {
         struct stat info {};
         ::stat(target.c_str(), &info);
         WaitForTheFileClock(info.st_ctim);
         std::FILE* file = std::fopen(target.c_str(), "r+b");
         std::fseek(file, 40, SEEK_SET);
         std::fputc('E', file);
         std::fclose(file);
       },
       edited},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.Write("target.bin", original);
    const ApplyOutcome outcome = ApplyWhileSomethingHappens(target, [&] { c.meanwhile(target); });
    if (c.left == patched) {
      EXPECT_EQ(outcome.status, ApplyStatus::kApplied) << outcome.message;
    } else {
      EXPECT_EQ(outcome.status, ApplyStatus::kRefused);
      EXPECT_EQ(outcome.subject, target);
      EXPECT_EQ(outcome.message, "changed while it was patched; nothing written");
    }
    EXPECT_EQ(ReadWholeFile(target), c.left);
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"target.bin"});
  }
}

// The extended attributes of a file, by name.
std::map<std::string, std::string> Attributes(const std::string& path) {
  std::map<std::string, std::string> attributes;
  std::string names(4096, '\0');
  const ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
  for (std::size_t at = 0; size > 0 && at < static_cast<std::size_t>(size); at = names.find('\0', at) + 1) {
    const std::string name = names.c_str() + at;
    std::string value(4096, '\0');
    const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    attributes[name] = value.substr(0, got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  return attributes;
}

// An access ACL granting user 1234 read and write, in the kernel's
// attribute form: version 2, then (tag, permissions, id) entries.
std::string UserAcl() {
  std::string acl;
  const auto put = [&acl](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  put(2, 4);
  const std::uint32_t entries[][3] = {
      {0x01, 7, 0xFFFFFFFF}, {0x02, 6, 1234}, {0x04, 5, 0xFFFFFFFF}, {0x10, 7, 0xFFFFFFFF}, {0x20, 1, 0xFFFFFFFF}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

// The capability cap_net_bind_service in the permitted set (revision 2).
std::string BindServiceCapability() {
  std::string capability(20, '\0');
  capability[3] = 0x02;  // revision 2, little-endian
  capability[5] = 0x04;  // bit 10 of the first permitted word
  return capability;
}

TEST(ApplyRun, TheCopyKeepsHolesOwnerModeAndAttributes) {
  TempDir dir;
  // A sparse 8 MiB target: data only in its first and last 4 KiB.
  const std::string target = (dir.path() / "target.bin").string();
  {
    std::FILE* file = std::fopen(target.c_str(), "wb");
    std::fwrite(std::string(4096, '\x11').data(), 1, 4096, file);
    std::fseek(file, (8 << 20) - 4096, SEEK_SET);
    std::fwrite(std::string(4096, '\x22').data(), 1, 4096, file);
    std::fclose(file);
  }
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  if (static_cast<std::uint64_t>(before.st_blocks) * 512 >= (1u << 20)) {
    GTEST_SKIP() << "no sparse files here";
  }
  ::chmod(target.c_str(), 0751);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
  }
  const std::pair<std::string, std::string> wanted[] = {
      {"user.note", "kept"},
      {"system.posix_acl_access", UserAcl()},
      {"security.capability", BindServiceCapability()},
  };
  for (const auto& [name, value] : wanted) {
    if (::setxattr(target.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
      std::printf("%s cannot be set here: not checked\n", name.c_str());
    }
  }
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  const std::map<std::string, std::string> attributes = Attributes(target);
  const std::string patch = dir.Write("patch.jsonl", kRun + "\n" + R"({"offset":4194304,"hex1":"00","hex2":"33"})");

  // A refused attribute leaves the target as it was.
  ApplyOptions refusing;
  refusing.refusedAttributes = {attributes.contains("security.capability") ? "security.capability" : "user.note"};
  const std::string bytesBefore = ReadWholeFile(target);
  const ApplyOutcome refused = Apply({patch, nullptr}, target, refusing);
  EXPECT_EQ(refused.status, ApplyStatus::kRefused);
  EXPECT_EQ(refused.message, "cannot keep " + refusing.refusedAttributes[0]);
  EXPECT_EQ(ReadWholeFile(target), bytesBefore);
  EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"patch.jsonl", "target.bin"}));

  const ApplyOutcome applied = Apply({patch, nullptr}, target, {});
  ASSERT_EQ(applied.status, ApplyStatus::kApplied) << applied.message;
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_LT(after.st_blocks * 512, 1 << 20);  // two runs of data, one new: the rest holes
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(Attributes(target), attributes);
  std::string expected = bytesBefore;
  expected.replace(16, 2, "\xAB\xCD");
  expected[4194304] = '\x33';
  EXPECT_TRUE(ReadWholeFile(target) == expected);
}

TEST(ApplyRun, RefusesToWriteThroughADanglingLink) {
  TempDir dir;
  const std::string target = dir.Write("target.bin", std::string(64, '\x11'));
  const std::string patch = dir.Write("patch.jsonl", kRun);
  const fs::path link = dir.path() / "out.bin";
  fs::create_symlink(dir.path() / "nothing" / "here.bin", link);
  ApplyOptions options;
  options.output = link.string();
  const ApplyOutcome outcome = Apply({patch, nullptr}, target, options);
  EXPECT_EQ(outcome.status, ApplyStatus::kRefused);
  EXPECT_EQ(outcome.subject, "");
  EXPECT_EQ(outcome.message, "not writing through dangling symbolic link " + link.string());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"out.bin", "patch.jsonl", "target.bin"}));
}

}  // namespace
}  // namespace varomby::apply
