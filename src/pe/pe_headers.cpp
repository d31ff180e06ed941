#include "pe/pe_headers.h"

#include <algorithm>
#include <span>

#include "common/byte_source.h"
#include "pe/pe_reader.h"

namespace varomby {
namespace {

// The bytes of a reader as a source: reads end at the reader's size.
class ReaderSource final : public ByteSource {
 public:
  explicit ReaderSource(const ByteReader& bytes) : bytes_(bytes) {}
  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (offset >= bytes_.size()) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    return bytes_.ReadInto(offset, out.first(n)) ? static_cast<std::int64_t>(n) : -1;
  }

 private:
  const ByteReader& bytes_;
};

// The loader's reading: the whole 32-bit headers, the section table right
// after them, the signatures tested by the caller.
PeHeaderRules LoaderRules(bool withSections) {
  return {.sectionTable = SectionTablePlacement::kAfterNtHeaders32,
          .wholeHeadersOnly = true,
          .signaturesRequired = false,
          .readSections = withSections};
}

}  // namespace

std::optional<PeImageHeaders> ReadPeImageHeaders(const ByteReader& bytes) {
  PeHeaderState state;
  if (!ReadPeHeaders(ReaderSource(bytes), LoaderRules(false), state)) return std::nullopt;
  return PeImageHeaders{state.dosHeader, state.ntHeaders32, static_cast<std::uint64_t>(state.dosHeader.e_lfanew)};
}

bool HasPeSignatures(const PeImageHeaders& headers) {
  return headers.dos.e_magic == kDosSignature && headers.nt.Signature == kNtSignature;
}

std::uint64_t HeaderBytes(const PeImageHeaders& headers) {
  // NumberOfSections is at most 65535 and e_lfanew below 2^31: no overflow.
  return headers.ntOffset + sizeof(IMAGE_NT_HEADERS32) +
         std::uint64_t{headers.nt.FileHeader.NumberOfSections} * sizeof(IMAGE_SECTION_HEADER);
}

std::optional<std::vector<IMAGE_SECTION_HEADER>> ReadSectionTable(const ByteReader& bytes,
                                                                  const PeImageHeaders& headers) {
  PeHeaderState state;
  if (!ReadPeHeaders(ReaderSource(bytes), LoaderRules(true), state)) return std::nullopt;
  // The table of the headers given: a reading of other bytes has no say.
  if (state.ntHeaders32.FileHeader.NumberOfSections != headers.nt.FileHeader.NumberOfSections ||
      state.dosHeader.e_lfanew != headers.dos.e_lfanew) {
    return std::nullopt;
  }
  return std::move(state.sections);
}

}  // namespace varomby
