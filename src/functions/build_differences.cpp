/*
 * Compares two builds outside their functions. CompareSections keys each build's sections by name
 * and rank among sections of that name. It pairs equal keys and checks each pair's shown size,
 * then its file bytes piece by piece, releasing pages as it goes. Sections left unpaired on either
 * side come out as removed or added. CompareStrings builds one StringSet per build from loaded
 * non-code sections that are not symbol, relocation, unwind or debug tables, then reports each
 * text that the other set lacks.
 */
#include "functions/build_differences.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/byte_reader.h"

namespace varomby::functions {
namespace {

// A section without file bytes, such as an ELF SHT_NOBITS one, shows its in-memory size instead,
// so a .bss that grows still counts as changed.
std::uint64_t ShownSize(const ImageSection& section) {
  return section.fileSize != 0 ? section.fileSize : section.virtualSize;
}

std::span<const std::uint8_t> SectionBytes(const BinaryImage& image, const ImageSection& section) {
  // Empty when the section has no file bytes or its recorded range runs past the file; two empty
  // sides compare equal in SameBytes, which leaves the size test to decide.
  if (section.fileSize == 0 || !FitsWithin(section.fileOffset, section.fileSize, image.bytes.size())) return {};
  return std::span<const std::uint8_t>(image.bytes)
      .subspan(static_cast<std::size_t>(section.fileOffset), static_cast<std::size_t>(section.fileSize));
}

// Whether two sections hold the same bytes. Compared a piece at a time,
// each piece's pages released once compared, so that large sections
// do not stay in memory.
bool SameBytes(const BinaryImage& first, std::span<const std::uint8_t> a, const BinaryImage& second,
               std::span<const std::uint8_t> b) {
  // Pieces of 4 MiB: a 10 MiB section is compared as 4, 4 and 2 MiB.
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  if (a.size() != b.size()) return false;
  for (std::size_t at = 0; at < a.size(); at += kPiece) {
    const std::size_t length = std::min(kPiece, a.size() - at);
    const bool same = std::memcmp(a.data() + at, b.data() + at, length) == 0;
    // Released before the result is acted on, so a mismatching piece is let go too.
    first.ReleaseBytes(a.subspan(at, length));
    second.ReleaseBytes(b.subspan(at, length));
    if (!same) return false;
  }
  return true;
}

// "name#n" for the n-th section of a name.
std::vector<std::string> SectionKeys(const BinaryImage& image) {
  std::unordered_map<std::string, int> seen;
  std::vector<std::string> keys;
  for (const ImageSection& section : image.model.Sections()) {
    // The key is the name, a zero byte, then how many sections of that name came before: two .text
    // sections get counts 0 and 1, and each pairs with the .text of the same count in the other
    // build.
    keys.push_back(section.name + '\0' + std::to_string(seen[section.name]++));
  }
  return keys;
}

bool IsPrintable(std::uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; }

// Sections whose strings are names of the tables, not the program's texts.
bool HoldsProgramStrings(const BinaryImage& image, const ImageSection& section) {
  if (section.holdsCode || section.fileSize == 0) return false;
  // ELF sections with no address are not loaded, so their text is skipped.
  if (image.format == ImageFormat::kElf && section.virtualAddress == 0) return false;  // not loaded
  static constexpr std::string_view kTables[] = {".dynstr",        ".dynsym",   ".symtab",       ".strtab",
                                                 ".gnu.hash",      ".hash",     ".gnu.version",  ".gnu.version_r",
                                                 ".gnu.version_d", ".rela.dyn", ".rela.plt",     ".rel.dyn",
                                                 ".rel.plt",       ".eh_frame", ".eh_frame_hdr", ".gcc_except_table",
                                                 ".reloc",         ".pdata",    ".xdata",        ".note.gnu.build-id"};
  return std::find(std::begin(kTables), std::end(kTables), section.name) == std::end(kTables) &&
         !section.name.starts_with(".debug");
}

// The strings of one build, each once, in file order.
class StringSet {
 public:
  explicit StringSet(const BinaryImage& image) {
    for (const ImageSection& section : image.model.Sections()) {
      if (!HoldsProgramStrings(image, section)) continue;
      const auto bytes = SectionBytes(image, section);
      Scan(bytes);
      // Releasing drops only resident pages: the views kept in the set still point into the
      // image's bytes, which come back into memory when the texts are read again.
      image.ReleaseBytes(bytes);
    }
  }
  const std::vector<std::string_view>& Ordered() const { return ordered_; }
  bool Holds(std::string_view text) const { return set_.contains(text); }

 private:
  void Add(std::string_view text) {
    // Only the first sight of a text enters ordered_, which keeps file order across all scanned
    // sections.
    if (set_.insert(text).second) ordered_.push_back(text);
  }

  void Scan(std::span<const std::uint8_t> bytes) {
    const auto* chars = reinterpret_cast<const char*>(bytes.data());
    std::size_t run = 0;
    // Runs to bytes.size() inclusive so that a run touching the section's end is still closed and
    // kept: seven printable bytes at the end yield one seven-character string at i = 7.
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
      if (i < bytes.size() && IsPrintable(bytes[i])) {
        ++run;
        continue;
      }
      if (run >= kMinStringLength) Add(std::string_view(chars + i - run, run));
      run = 0;
    }
    // UTF-16LE: printable characters each followed by a zero byte, on
    // either alignment.
    for (std::size_t parity = 0; parity < 2; ++parity) {
      std::size_t start = parity;
      std::size_t length = 0;
      for (std::size_t i = parity; i + 1 <= bytes.size(); i += 2) {
        // A character is a printable byte followed by a zero byte; start is taken from a run's
        // first character, so six pairs from offset 9 narrow the bytes at 9, 11, …, 19.
        const bool printable = i + 1 < bytes.size() && IsPrintable(bytes[i]) && bytes[i + 1] == 0;
        if (printable) {
          if (length++ == 0) start = i;
          continue;
        }
        if (length >= kMinStringLength) {
          // The narrowed copy goes into a deque, whose elements stay in place as it grows, so the
          // view that Add stores stays valid.
          std::string& text = wide_.emplace_back();
          for (std::size_t k = 0; k < length; ++k) text += chars[start + 2 * k];
          Add(text);
        }
        length = 0;
      }
    }
  }

  std::deque<std::string> wide_;  // UTF-16 strings made narrow
  std::unordered_set<std::string_view> set_;
  std::vector<std::string_view> ordered_;
};

}  // namespace

std::vector<SectionDifference> CompareSections(const BinaryImage& first, const BinaryImage& second) {
  const auto keys1 = SectionKeys(first);
  const auto keys2 = SectionKeys(second);
  std::unordered_map<std::string_view, std::size_t> index2;
  // Keys are unique within a build, so each maps to one section; the views point into keys2, which
  // outlives the map.
  for (std::size_t j = 0; j < keys2.size(); ++j) index2.emplace(keys2[j], j);
  std::vector<bool> paired(keys2.size(), false);
  std::vector<SectionDifference> differences;
  const auto sections1 = first.model.Sections();
  const auto sections2 = second.model.Sections();
  for (std::size_t i = 0; i < keys1.size(); ++i) {
    const ImageSection& a = sections1[i];
    const auto found = index2.find(keys1[i]);
    if (found == index2.end()) {
      differences.push_back({a.name, ShownSize(a), 0, SectionStatus::kRemoved});
      continue;
    }
    paired[found->second] = true;
    const ImageSection& b = sections2[found->second];
    const auto bytesA = SectionBytes(first, a);
    const auto bytesB = SectionBytes(second, b);
    // Sizes are compared first, so sections that already differ in size have no bytes read.
    const bool same = ShownSize(a) == ShownSize(b) && SameBytes(first, bytesA, second, bytesB);
    if (!same) differences.push_back({a.name, ShownSize(a), ShownSize(b), SectionStatus::kChanged});
  }
  for (std::size_t j = 0; j < keys2.size(); ++j) {
    if (!paired[j]) differences.push_back({sections2[j].name, 0, ShownSize(sections2[j]), SectionStatus::kAdded});
  }
  return differences;
}

std::vector<StringDifference> CompareStrings(const BinaryImage& first, const BinaryImage& second) {
  const StringSet a(first);
  const StringSet b(second);
  std::vector<StringDifference> differences;
  // A text held by both builds yields no difference, even when it sits at different places.
  for (const std::string_view text : a.Ordered()) {
    if (!b.Holds(text)) differences.push_back({'-', std::string(text)});
  }
  for (const std::string_view text : b.Ordered()) {
    if (!a.Holds(text)) differences.push_back({'+', std::string(text)});
  }
  return differences;
}

}  // namespace varomby::functions
