#include "apply/patch_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "apply/patch_builder.h"
#include "apply/target_file.h"

namespace varomby::apply {
namespace {

// The bytes left in `in` when it can seek (a file); nothing for a pipe.
std::optional<std::uint64_t> BytesLeft(std::FILE* in) {
  const long start = std::ftell(in);
  if (start < 0 || std::fseek(in, 0, SEEK_END) != 0) return std::nullopt;
  const long end = std::ftell(in);
  if (std::fseek(in, start, SEEK_SET) != 0 || end < start) return std::nullopt;
  return static_cast<std::uint64_t>(end - start);
}

constexpr std::size_t kChunkSize = 1 << 20;

// Feeds the lines of the text that `read` gives, chunk by chunk, to
// `builder`, counting them in `lineNumber`. `read(buffer, size)` fills
// up to `size` bytes and gives their number (0 at the end), or nothing
// when the text cannot be read. Gives up without an error once `stop` is
// set.
template <typename Read>
std::optional<PatchError> ReadLines(Read read, PatchBuilder& builder, std::uint64_t& lineNumber,
                                    const std::atomic<bool>& stop) {
  // The padding lets the parser read past a line's end without a copy.
  std::vector<char> chunk(kChunkSize + PatchBuilder::kLinePadding);
  std::string carried;                   // the start of a line that a chunk's end cut
  std::optional<StreamedLine> streamed;  // a line too long to hold, as it is read
  const auto feed = [&](std::string_view piece) -> std::optional<PatchError> {
    if (auto error = streamed->Feed(piece)) return PatchError{lineNumber + 1, error->text, error->namesTarget};
    return std::nullopt;
  };
  while (!stop.load(std::memory_order_relaxed)) {
    const std::optional<std::size_t> got = read(chunk.data(), kChunkSize);
    if (!got) return PatchError{0, "cannot be read"};
    if (*got == 0) break;
    std::string_view rest(chunk.data(), *got);
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
      std::string_view line = rest.substr(0, end);
      if (streamed) {
        if (auto error = feed(line)) return error;
        if (auto error = builder.AddStreamedLine(*streamed, ++lineNumber)) return error;
        streamed.reset();
        continue;
      }
      std::size_t readable = chunk.size() - static_cast<std::size_t>(line.data() - chunk.data());
      if (!carried.empty()) {
        carried.append(line);
        line = carried;
        readable = 0;
      }
      if (auto error = builder.AddLine(line, ++lineNumber, readable)) return error;
      carried.clear();
    }
    if (streamed) {
      if (auto error = feed(rest)) return error;
      continue;
    }
    carried.append(rest);
    if (carried.size() > PatchBuilder::kMostHeldLineBytes) {
      streamed.emplace(builder.StartStreamedLine());
      if (auto error = feed(carried)) return error;
      std::string().swap(carried);
    }
  }
  if (streamed) return builder.AddStreamedLine(*streamed, ++lineNumber);
  if (!carried.empty()) return builder.AddLine(carried, ++lineNumber);
  return std::nullopt;
}

// A reader for ReadLines of the bytes from `from` up to `to` of a file.
auto RangeOf(std::FILE* file, std::uint64_t from, std::uint64_t to) {
  return [file, from, to](char* buffer, std::size_t size) mutable -> std::optional<std::size_t> {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, to - from));
    const std::int64_t got = ReadFileAt(file, from, buffer, want);
    if (got < 0) return std::nullopt;
    from += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  };
}

// Where a patch of `size` bytes from `start` splits into two halves of
// whole lines: just after the first line end past its middle. Nothing for
// a patch too small to be worth it or without such a line end.
std::optional<std::uint64_t> MiddleOf(std::FILE* file, std::uint64_t start, std::uint64_t size) {
  constexpr std::uint64_t kLeastBytes = 1 << 22;
  if (size < kLeastBytes) return std::nullopt;
  std::vector<char> block(1 << 16);
  const std::uint64_t end = start + size;
  for (std::uint64_t at = start + size / 2; at < end;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
    const std::int64_t got = ReadFileAt(file, at, block.data(), want);
    if (got <= 0) return std::nullopt;
    const void* found = std::memchr(block.data(), '\n', static_cast<std::size_t>(got));
    if (found != nullptr) return at + static_cast<std::uint64_t>(static_cast<const char*>(found) - block.data()) + 1;
    at += static_cast<std::uint64_t>(got);
  }
  return std::nullopt;
}

// Tells `live` that its runs cover the whole target.
void EndShare(LiveRuns* live) {
  if (live == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(live->mutex);
    live->ended = true;
  }
  live->changed.notify_all();
}

// Tells `live` that no runs come to it.
void FinishUnused(LiveRuns* live) {
  if (live == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(live->mutex);
    live->finished = true;
  }
  live->changed.notify_all();
}

// Reads the two halves of a patch file side by side, the later into a
// builder of its own that is appended once the earlier half is read. With
// `live` and `laterLive`, each half's runs are shared as they are read.
// Nothing when it cannot split the patch or start a thread.
std::optional<std::variant<Patch, PatchError>> ReadInHalves(std::FILE* file, std::uint64_t start, std::uint64_t size,
                                                            PatchBuilder& builder, bool revert,
                                                            std::uint64_t targetSize, LiveRuns* live,
                                                            LiveRuns* laterLive) {
  const std::optional<std::uint64_t> middle = MiddleOf(file, start, size);
  if (!middle) return std::nullopt;
  PatchBuilder later(revert, targetSize);
  later.ExpectPatchSize(start + size - *middle);
  const bool shareLater = live != nullptr && laterLive != nullptr;
  if (shareLater) {
    later.ShareWith(laterLive);
    later.FollowShareOf(live);
  }
  std::uint64_t laterLines = 0;
  std::optional<PatchError> laterError;
  std::atomic<bool> stop{false};
  std::thread reader;
  try {
    reader =
        std::thread([&] { laterError = ReadLines(RangeOf(file, *middle, start + size), later, laterLines, stop); });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (!shareLater) {
    EndShare(live);
    FinishUnused(laterLive);
  }
  std::uint64_t lines = 0;
  std::optional<PatchError> error = ReadLines(RangeOf(file, start, *middle), builder, lines, stop);
  // The earlier half's error is the first in the patch.
  if (error) stop.store(true, std::memory_order_relaxed);
  reader.join();
  if (error) return std::move(*error);
  if (laterError) {
    if (laterError->line != 0) laterError->line += lines;
    if (laterError->overlappedLine != 0) return OverlapError(laterError->line, laterError->overlappedLine + lines);
    return std::move(*laterError);
  }
  later.EndLaterShare();
  // With one copy for the whole patch, that copy reads the later part's
  // runs among the earlier's.
  if (!shareLater) {
    if (std::optional<PatchError> twice = builder.TakeFilesOf(later, lines)) return std::move(*twice);
    builder.Append(std::move(later), lines);
    return builder.Finish();
  }
  return builder.FinishWith(std::move(later), lines);
}

}  // namespace

std::variant<Patch, PatchError> ReadPatch(std::FILE* in, bool revert, std::uint64_t targetSize, LiveRuns* live,
                                          LiveRuns* laterLive) {
  PatchBuilder builder(revert, targetSize);
  builder.ShareWith(live);
  const std::optional<std::uint64_t> size = BytesLeft(in);
  if (size) {
    builder.ExpectPatchSize(*size);
    // A file is read in two halves at once (the stream has read nothing
    // yet that it does not count in its position).
    const long start = std::ftell(in);
    if (start >= 0) {
      auto read =
          ReadInHalves(in, static_cast<std::uint64_t>(start), *size, builder, revert, targetSize, live, laterLive);
      if (read) return std::move(*read);
    }
  }
  EndShare(live);
  FinishUnused(laterLive);
  std::uint64_t lineNumber = 0;
  const std::atomic<bool> never{false};
  const auto read = [in](char* buffer, std::size_t bytes) -> std::optional<std::size_t> {
    const std::size_t got = std::fread(buffer, 1, bytes, in);
    if (got == 0 && std::ferror(in)) return std::nullopt;
    return got;
  };
  if (auto error = ReadLines(read, builder, lineNumber, never)) return std::move(*error);
  return builder.Finish();
}

}  // namespace varomby::apply
