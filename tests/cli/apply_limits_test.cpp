// `varomby-cli apply` as a program under a hostile environment: endless
// patches under an address-space limit, and signals that end it while its
// temporary file is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace varomby::cli {
namespace {

namespace fs = std::filesystem;
using varomby::testing::ReadWholeFile;
using varomby::testing::TempDir;

const std::string kCli = VAROMBY_CLI_PATH;

std::set<std::string> FileNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// `varomby-cli apply - TARGET` started with a pipe as its standard input
// and its messages going to a file; with an address-space limit unless 0.
class ApplyProgram {
 public:
  ApplyProgram(const std::string& target, const std::string& messages, rlim_t addressSpace = 0) {
    const std::vector<std::string> args = {kCli, "apply", "-", target};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(ends[0], 0);
      ::close(ends[0]);
      ::close(ends[1]);
      const int err = ::open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (addressSpace != 0) {
        const rlimit limit{addressSpace, addressSpace};
        ::setrlimit(RLIMIT_AS, &limit);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(ends[0]);
    input_ = ends[1];
    ::signal(SIGPIPE, SIG_IGN);  // the program may stop reading at any time
  }
  ~ApplyProgram() {
    CloseInput();
    if (pid_ > 0) Wait();
    ::signal(SIGPIPE, SIG_DFL);
  }

  // Writes all of `bytes`; false once the program no longer reads.
  bool Feed(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(input_, bytes.data() + at, bytes.size() - at);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  void Send(int signal) { ::kill(pid_, signal); }
  // The wait status.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// The address space a run may take: the program and its libraries, its
// threads' stacks, and the 64 MiB of the bound.
constexpr rlim_t kAddressSpace = rlim_t{256} << 20;

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

TEST(ApplyLimits, EndlessPatchesEndWithinBoundedMemory) {
  if (Sanitized()) GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
  const struct {
    const char* name;
    std::string start;   // written once
    std::string repeat;  // then written again and again
    std::string message;
    std::uint64_t targetSize;
  } cases[] = {
      {"one run repeated", "", "{\"offset\":0,\"hex1\":\"11\",\"hex2\":\"22\",\"text1\":\"x\"}\n",
       "-:2: overlaps the run of line 1", 4096},
      {"an endless hex1", R"({"offset":0,"hex1":")", std::string(4096, '0'), "-:1: hex1 is longer than TARGET", 4096},
      {"an endless text", R"({"offset":0,"text":")", std::string(4096, 'a'),
       "-:1: line is too long (over 67371008 bytes)", 4096},
      {"an endless hex2 that fits the target", R"({"offset":0,"hex2":")", std::string(4096, '0'),
       "TARGET: out of memory; nothing written", std::uint64_t{1} << 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = (dir.path() / "target.bin").string();
    {
      std::FILE* file = std::fopen(target.c_str(), "wb");
      std::fputc(0x11, file);
      std::fclose(file);
      fs::resize_file(target, c.targetSize);  // a hole beyond its first byte
    }
    const std::string messages = (dir.path() / "messages").string();
    ApplyProgram program(target, messages, kAddressSpace);
    if (program.Feed(c.start)) {
      while (program.Feed(c.repeat)) {
      }
    }
    program.CloseInput();
    const int status = program.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::string message = c.message;
    if (const std::size_t at = message.find("TARGET"); at != std::string::npos) message.replace(at, 6, target);
    EXPECT_EQ(ReadWholeFile(messages), "varomby-cli apply: " + message + "\n");
    EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"messages", "target.bin"}));
  }
}

TEST(ApplyLimits, SignalsRemoveTheTemporaryFile) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    const std::string original(4096, '\x11');
    const std::string target = dir.Write("target.bin", original);
    const std::string messages = (dir.path() / "messages").string();
    ApplyProgram program(target, messages);
    // More than the pipe and one read hold: once written, the program has
    // opened the target and begun its copy.
    ASSERT_TRUE(program.Feed(std::string((1 << 20) + (128 << 10), '\n')));
    EXPECT_EQ(FileNames(dir.path()).size(), 3u);  // the temporary file beside the target and messages
    program.Send(signal);
    const int status = program.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"messages", "target.bin"}));
    EXPECT_EQ(ReadWholeFile(target), original);
  }
}

}  // namespace
}  // namespace varomby::cli
