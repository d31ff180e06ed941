#pragma once
// Places in an image that change from one build of the same sources to the
// next without any change of what the image does: link times, checksums,
// build identifiers and signatures. A reproducible-build check ignores them.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace varomby {

enum class NoiseClass : std::uint8_t {
  kTimestamp,  // link and table times (PE TimeDateStamp fields)
  kChecksum,   // the PE optional header's CheckSum
  kBuildId,    // the ELF GNU build-id; the PE CodeView GUID, age and PDB path
  kSignature,  // the PE certificate table
};

// The classes in the order the command line lists them.
inline constexpr NoiseClass kNoiseClasses[] = {NoiseClass::kTimestamp, NoiseClass::kChecksum, NoiseClass::kBuildId,
                                               NoiseClass::kSignature};

// The class's name on the command line: `timestamp`, `checksum`, `build-id`,
// `signature`.
std::string_view NoiseClassName(NoiseClass kind);
// The class of that name, if any.
std::optional<NoiseClass> NoiseClassNamed(std::string_view name);

// The file bytes [fileOffset, fileOffset + size), inside the file.
struct NoisePlace {
  std::uint64_t fileOffset = 0;
  std::uint64_t size = 0;
  NoiseClass kind = NoiseClass::kTimestamp;
};

// The stretches of file bytes that lie in a place of one of `kinds`, from
// the places of any number of files: sorted, those that touch or overlap
// joined, so that a run of bytes is covered exactly when one stretch holds
// it whole.
class IgnoredStretches {
 public:
  IgnoredStretches() = default;
  IgnoredStretches(std::span<const NoisePlace> places, std::span<const NoiseClass> kinds);

  bool Empty() const { return starts_.empty(); }
  // The end of the stretch that holds `offset`, or `offset` itself when
  // none does.
  std::uint64_t CoveredFrom(std::uint64_t offset) const;
  // True when every byte of [offset, offset + length) is covered.
  bool Covers(std::uint64_t offset, std::uint64_t length) const { return CoveredFrom(offset) - offset >= length; }

 private:
  std::vector<std::uint64_t> starts_;
  std::vector<std::uint64_t> ends_;
};

}  // namespace varomby
