/*
 * Counts each run's rows and bytes under the place of its first byte in the first file's image.
 * The place table is built on the first lookup, once the image's sections are known. Places enter
 * places_ in the order their first rows arrive. Text then prints one line per place, then the
 * total, then the ignored noise classes.
 */
#include "cli/row_statistics.h"

#include <algorithm>

#include "common/byte_reader.h"

namespace varomby::cli {
namespace {

// `1 row`, `3 rows`.
std::string Counted(std::uint64_t count, std::string_view one) {
  // Counted(1, "row") gives "1 row"; 0 and 3 give "0 rows" and "3 rows".
  std::string text = std::to_string(count);
  text.append(" ").append(one);
  if (count != 1) text += 's';
  return text;
}

// A section's name as one word of a line: bytes other than printable ASCII
// (an ELF file's names are any bytes) become '?', an empty name its index.
std::string LineName(std::string_view name, std::size_t index) {
  if (name.empty()) return "[" + std::to_string(index) + "]";
  std::string text(name);
  for (char& c : text) {
    // Where char is signed, bytes 0x80 and up are negative and fail the first test; spaces become
    // '?' so the name stays one word.
    if (c <= 0x20 || c > 0x7E) c = '?';
  }
  return text;
}

}  // namespace

void RowStatistics::Count(std::uint64_t offset, std::uint64_t length) {
  ++rows_;
  bytes_ += length;
  // Pairs without addresses keep only the total.
  if (!state_.HasAddresses()) return;
  Place& place = places_[PlaceOf(offset)];
  ++place.rows;
  place.bytes += length;
}

void RowStatistics::LearnSections() {
  const std::span<const ImageSection> sections = state_.first.Sections();
  // Three keys follow the sections: headers, between-sections and overlay.
  placeOfKey_.resize(sections.size() + 3);
  for (const ImageSection& section : sections) {
    // Sections with no file bytes are left out so they do not move the start or end.
    if (section.fileSize == 0) continue;
    sectionsStart_ = std::min(sectionsStart_, section.fileOffset);
    // An end that overflows is taken as UINT64_MAX, so no offset counts as overlay.
    sectionsEnd_ = std::max(sectionsEnd_, CheckedAdd(section.fileOffset, section.fileSize).value_or(UINT64_MAX));
  }
}

std::size_t RowStatistics::PlaceOf(std::uint64_t offset) {
  if (placeOfKey_.empty()) LearnSections();
  const std::span<const ImageSection> sections = state_.first.Sections();
  if (const ImageSection* section = state_.first.SectionAt(offset, hints_)) {
    const auto index = static_cast<std::size_t>(section - sections.data());
    return PlaceNamed(index, section->name, index);
  }
  // With sections at file bytes 0x400 to 0x1000 and 0x2000 to 0x3000, offset 0x10 is headers,
  // 0x1800 between-sections and 0x3100 overlay.
  if (offset < sectionsStart_) return PlaceNamed(sections.size(), "headers");
  if (offset < sectionsEnd_) return PlaceNamed(sections.size() + 1, "between-sections");
  return PlaceNamed(sections.size() + 2, "overlay");
}

std::size_t RowStatistics::PlaceNamed(std::size_t key, std::string_view name, std::size_t sectionIndex) {
  std::size_t& place = placeOfKey_[key];
  // A stored 0 means no row yet; the first place stored gets 1, so it comes back as index 0.
  if (place == 0) {
    places_.push_back({LineName(name, sectionIndex)});
    place = places_.size();
  }
  return place - 1;
}

std::string RowStatistics::Text(std::span<const NoiseClass> ignored, std::uint64_t ignoredRows) const {
  std::string text;
  const auto line = [&text](std::string_view name, std::uint64_t rows, std::uint64_t bytes) {
    text.append(name).append("  ").append(Counted(rows, "row")).append("  ").append(Counted(bytes, "byte"));
    text += '\n';
  };
  for (const Place& place : places_) line(place.name, place.rows, place.bytes);
  line("total", rows_, bytes_);
  // The ignored line appears only when noise classes are given.
  if (ignored.empty()) return text;
  text.append("ignored  ").append(Counted(ignoredRows, "row")).append(" (");
  for (std::size_t i = 0; i < ignored.size(); ++i) {
    if (i != 0) text.append(", ");
    text.append(NoiseClassName(ignored[i]));
  }
  text.append(")\n");
  return text;
}

}  // namespace varomby::cli
