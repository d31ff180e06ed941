// Export lookup in a mapped image.
#include <algorithm>
#include <charconv>
#include <vector>

#include "memmodule/image_loader.h"
#include "memmodule/mapped_image.h"

namespace varomby {
namespace {

struct ExportTable {
  const MappedImage& image;
  IMAGE_DATA_DIRECTORY directory;
  IMAGE_EXPORT_DIRECTORY exports;
};

// The address of address-table entry `index`; 0 when the entry is missing,
// is 0, or lies inside the export directory (a forwarder text naming
// another library's export, which is no code).
std::uint32_t FunctionAddress(const ExportTable& table, std::uint64_t index) {
  if (index >= table.exports.NumberOfFunctions) return 0;
  const auto entry = table.image.Read<std::uint32_t>(std::uint64_t{table.exports.AddressOfFunctions} + index * 4);
  if (!entry || *entry == 0) return 0;
  const std::uint64_t start = table.directory.VirtualAddress;
  if (*entry >= start && *entry < start + table.directory.Size) return 0;
  return table.image.Address(*entry);
}

// True when the export name at `rva` is exactly `name`.
bool NameMatches(const ByteReader& image, std::uint64_t rva, const std::string& name,
                 std::vector<std::uint8_t>& buffer) {
  buffer.resize(name.size() + 1);
  if (!image.ReadInto(rva, buffer)) return false;
  return buffer.back() == 0 && BytesText(std::span(buffer).first(name.size())) == name;
}

// How many `entrySize`-byte entries of a table at `rva` lie inside the image.
std::uint64_t EntriesInside(const ByteReader& image, std::uint64_t rva, std::uint64_t entrySize) {
  return rva <= image.size() ? (image.size() - rva) / entrySize : 0;
}

// Walks the name pointer table in order; the first acceptable match wins.
// A table that leaves the image ends the walk. The name pointers and their
// ordinals are read a slice at a time, not one machine read per entry.
std::uint32_t FindByName(const ExportTable& table, const std::string& name) {
  constexpr std::uint64_t kSlice = 1024;
  const ByteReader image = table.image.Reader();
  const IMAGE_EXPORT_DIRECTORY& exports = table.exports;
  const std::uint64_t count =
      std::min({std::uint64_t{exports.NumberOfNames}, kMaxExportNames, EntriesInside(image, exports.AddressOfNames, 4),
                EntriesInside(image, exports.AddressOfNameOrdinals, 2)});
  std::vector<std::uint32_t> nameRvas;
  std::vector<std::uint16_t> ordinals;
  std::vector<std::uint8_t> candidate;
  std::optional<std::uint32_t> lastMismatch;
  for (std::uint64_t first = 0; first < count; first += kSlice) {
    const auto n = static_cast<std::size_t>(std::min(kSlice, count - first));
    nameRvas.resize(n);
    ordinals.resize(n);
    if (!image.ReadInto(exports.AddressOfNames + first * 4, BytesOf(std::span(nameRvas))) ||
        !image.ReadInto(exports.AddressOfNameOrdinals + first * 2, BytesOf(std::span(ordinals)))) {
      return 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (ordinals[i] >= exports.NumberOfFunctions || nameRvas[i] == lastMismatch) continue;
      if (!NameMatches(image, nameRvas[i], name, candidate)) {
        // A table padded with one pointer (zeros, say) compares its name once.
        lastMismatch = nameRvas[i];
        continue;
      }
      const std::uint32_t address = FunctionAddress(table, ordinals[i]);
      if (address != 0) return address;
    }
  }
  return 0;
}

}  // namespace

bool ParseOrdinalText(const std::string& text, std::int32_t& value) {
  std::int32_t parsed = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, parsed);
  if (error != std::errc() || stop != end) return false;
  if (std::to_string(parsed) != text) return false;  // leading zeros, "-0"
  value = parsed;
  return true;
}

std::uint32_t FindExport(const AddressSpace32& memory, ImageMapping mapping, const std::string& name) {
  // The view is the one fixed at map time: headers that the image's own code
  // rewrote cannot widen it.
  const MappedImage image(memory, mapping);
  const auto headers = ReadPeImageHeaders(image.Reader());
  if (!headers || !HasPeSignatures(*headers)) return 0;
  const IMAGE_DATA_DIRECTORY directory = headers->nt.OptionalHeader.DataDirectory[kDirectoryExport];
  if (directory.Size == 0) return 0;
  const auto exports = image.Read<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
  if (!exports) return 0;
  const ExportTable table{image, directory, *exports};

  std::int32_t ordinal = 0;
  if (!ParseOrdinalText(name, ordinal)) return FindByName(table, name);
  const std::int64_t index = std::int64_t{ordinal} - std::int64_t{exports->Base};
  if (index < 0) return 0;
  return FunctionAddress(table, static_cast<std::uint64_t>(index));
}

}  // namespace varomby
