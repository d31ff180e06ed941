// POSIX implementation of MappedFile.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <utility>

#include "common/input_file.h"
#include "common/mapped_file.h"

namespace varomby {

namespace {

// The watched mappings and their lines. A signal handler can reach nothing
// else, so this is the one process-wide table; slots are filled once and
// published by `ready`, so the handler reads only finished ones.
struct FaultWatch {
  std::atomic<bool> ready{false};
  const std::uint8_t* begin = nullptr;
  const std::uint8_t* end = nullptr;
  std::size_t length = 0;
  char text[1024] = {};
};
constexpr int kWatchSlots = 4;
FaultWatch watches[kWatchSlots];
std::atomic<int> watchesUsed{0};

void OnBusError(int, siginfo_t* info, void*) {
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  for (const FaultWatch& watch : watches) {
    if (!watch.ready.load(std::memory_order_acquire) || address < watch.begin || address >= watch.end) continue;
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, watch.text, watch.length);
    ::_exit(2);
  }
  // Not a watched mapping: the access runs again and takes the system's action.
  ::signal(SIGBUS, SIG_DFL);
}

void InstallBusErrorHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

void MappedFile::ExitOnFault(const std::string& line) const {
  if (start_ == nullptr) return;
  const int slot = watchesUsed.fetch_add(1);
  if (slot >= kWatchSlots) return;
  FaultWatch& watch = watches[slot];
  watch.begin = start_;
  watch.end = start_ + size_;
  watch.length = std::min(line.size(), sizeof watch.text - 1);
  std::memcpy(watch.text, line.data(), watch.length);
  watch.text[watch.length++] = '\n';
  watch.ready.store(true, std::memory_order_release);
  if (slot == 0) InstallBusErrorHandler();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : start_(std::exchange(other.start_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (start_ != nullptr) ::munmap(const_cast<std::uint8_t*>(start_), size_);
    start_ = std::exchange(other.start_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (start_ != nullptr) ::munmap(const_cast<std::uint8_t*>(start_), size_);
}

void MappedFile::Release(std::span<const std::uint8_t> part) const {
  if (start_ == nullptr || part.empty() || part.data() < start_ || part.data() + part.size() > start_ + size_) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(part.data());
  const auto to = from + part.size();
  const std::uintptr_t first = (from + page - 1) / page * page;
  // The mapping's last page is released whole, though the file ends inside it.
  const std::uintptr_t last = to == reinterpret_cast<std::uintptr_t>(start_) + size_ ? to : to / page * page;
  const std::uintptr_t end = (last + page - 1) / page * page;
  // A private, read-only mapping of a file: dropped pages are read from the file again.
  if (first < end) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

Result<MappedFile, WholeFileProblem> MapWholeFile(const std::string& path, std::uint64_t limit) {
  const auto file = InputFile::Open(path);
  if (!file) return Failure{WholeFileProblem::kCannotOpen};
  const std::int64_t size = file->Size();
  if (size < 0) return Failure{WholeFileProblem::kCannotOpen};
  if (static_cast<std::uint64_t>(size) > limit) return Failure{WholeFileProblem::kTooLarge};
  if (size == 0) return MappedFile();
  void* start = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, file->fd_, 0);
  if (start == MAP_FAILED) return Failure{WholeFileProblem::kCannotRead};
  return MappedFile(static_cast<const std::uint8_t*>(start), static_cast<std::size_t>(size));
}

}  // namespace varomby
