#include "pe/pe_noise_places.h"

#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <utility>

#include "common/byte_reader.h"
#include "image/image_model.h"
#include "pe/pe_format.h"
#include "pe/pe_header_state.h"
#include "pe/pe_reader.h"

namespace varomby {
namespace {

// Caps on file-controlled counts, far above what real images hold.
constexpr std::uint64_t kMaxImportDescriptors = 4096;
constexpr std::uint64_t kMaxDebugEntries = 64;
constexpr std::uint64_t kMaxResourceTables = 4096;
constexpr std::uint64_t kMaxResourceEntries = 1 << 16;  // over all tables

constexpr std::uint32_t kDebugTypeCodeView = 2;      // IMAGE_DEBUG_TYPE_CODEVIEW
constexpr std::uint32_t kCodeViewRsds = 0x53445352;  // "RSDS": GUID, age, path
constexpr std::uint32_t kCodeViewNb10 = 0x3031424E;  // "NB10": offset, signature, age, path
constexpr std::uint64_t kRsdsIdentityEnd = 24;       // signature 4, GUID 16, age 4
constexpr std::uint64_t kNb10IdentityEnd = 16;       // signature 4, offset 4, signature 4, age 4
constexpr std::uint64_t kNb10IdentityStart = 8;

// IMAGE_RESOURCE_DIRECTORY: Characteristics, TimeDateStamp, versions, then
// the counts of named and numbered entries, each entry 8 bytes.
constexpr std::uint64_t kResourceTableSize = 16;
constexpr std::uint64_t kResourceEntrySize = 8;
constexpr std::uint32_t kResourceSubdirectory = 0x80000000u;

class PeNoiseReader {
 public:
  PeNoiseReader(const ByteSource& file, std::uint64_t fileSize, PeHeaderState headers)
      : file_(file, fileSize), fileSize_(fileSize), headers_(std::move(headers)), rvaMap_(RvaMapOf(headers_)) {
    pe32Plus_ = IsPe32Plus(headers_);
    ntOffset_ = static_cast<std::uint64_t>(headers_.dosHeader.e_lfanew);
  }

  std::vector<NoisePlace> Read() {
    AddHeaderFields();
    AddExportStamp();
    AddImportStamps();
    AddDebugPlaces();
    AddResourceStamps();
    AddCertificateTable();
    return std::move(places_);
  }

 private:
  IMAGE_DATA_DIRECTORY Directory(std::size_t index) const {
    return pe32Plus_ ? headers_.ntHeaders64.OptionalHeader.DataDirectory[index]
                     : headers_.ntHeaders32.OptionalHeader.DataDirectory[index];
  }

  // The file offset of the `size` bytes at `rva`, when file bytes back them
  // all, in one stretch.
  std::optional<std::uint64_t> OffsetOf(std::uint64_t rva, std::uint64_t size) const {
    const auto offset = rvaMap_.FileOffsetOf(rva);
    const auto lastRva = CheckedAdd(rva, size - 1);
    if (!offset || !lastRva || rvaMap_.FileOffsetOf(*lastRva) != *offset + (size - 1)) return std::nullopt;
    return offset;
  }

  template <typename T>
  std::optional<T> ReadRva(std::uint64_t rva) const {
    const auto offset = OffsetOf(rva, sizeof(T));
    return offset ? file_.Read<T>(*offset) : std::nullopt;
  }

  // The place, cut to the file's end; nothing when none of it lies inside.
  void Add(std::uint64_t offset, std::uint64_t size, NoiseClass kind) {
    if (offset >= fileSize_ || size == 0) return;
    places_.push_back({offset, std::min(size, fileSize_ - offset), kind});
  }
  // A 4-byte TimeDateStamp at `rva`, where the file backs it.
  void AddStampAt(std::uint64_t rva) {
    if (const auto offset = OffsetOf(rva, 4)) Add(*offset, 4, NoiseClass::kTimestamp);
  }

  void AddHeaderFields();
  void AddExportStamp();
  void AddImportStamps();
  void AddDebugPlaces();
  void AddCodeViewPlaces(const IMAGE_DEBUG_DIRECTORY& entry);
  void AddResourceStamps();
  void AddCertificateTable();

  ByteReader file_;
  std::uint64_t fileSize_;
  PeHeaderState headers_;
  ImageModel rvaMap_;  // RVAs to file offsets
  bool pe32Plus_ = false;
  std::uint64_t ntOffset_ = 0;
  std::vector<NoisePlace> places_;
};

void PeNoiseReader::AddHeaderFields() {
  const std::uint64_t fileHeader = ntOffset_ + offsetof(IMAGE_NT_HEADERS32, FileHeader);
  Add(fileHeader + offsetof(IMAGE_FILE_HEADER, TimeDateStamp), 4, NoiseClass::kTimestamp);
  // CheckSum lies at the same place in both optional header layouts; only
  // an optional header long enough to hold it has one.
  static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum) == offsetof(IMAGE_OPTIONAL_HEADER64, CheckSum));
  constexpr std::uint64_t kCheckSum = offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
  if (headers_.ntHeaders32.FileHeader.SizeOfOptionalHeader >= kCheckSum + 4) {
    Add(ntOffset_ + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + kCheckSum, 4, NoiseClass::kChecksum);
  }
}

void PeNoiseReader::AddExportStamp() {
  const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryExport);
  if (directory.VirtualAddress != 0)
    AddStampAt(directory.VirtualAddress + offsetof(IMAGE_EXPORT_DIRECTORY, TimeDateStamp));
}

void PeNoiseReader::AddImportStamps() {
  const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryImport);
  if (directory.VirtualAddress == 0) return;
  for (std::uint64_t i = 0; i < kMaxImportDescriptors; ++i) {
    const std::uint64_t rva = directory.VirtualAddress + i * sizeof(IMAGE_IMPORT_DESCRIPTOR);
    const auto descriptor = ReadRva<IMAGE_IMPORT_DESCRIPTOR>(rva);
    // The table ends at an all-zero descriptor (or where the file does).
    if (!descriptor || (descriptor->OriginalFirstThunk == 0 && descriptor->Name == 0 && descriptor->FirstThunk == 0)) {
      return;
    }
    AddStampAt(rva + offsetof(IMAGE_IMPORT_DESCRIPTOR, TimeDateStamp));
  }
}

void PeNoiseReader::AddDebugPlaces() {
  const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryDebug);
  if (directory.VirtualAddress == 0) return;
  const std::uint64_t count = std::min<std::uint64_t>(directory.Size / sizeof(IMAGE_DEBUG_DIRECTORY), kMaxDebugEntries);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t rva = directory.VirtualAddress + i * sizeof(IMAGE_DEBUG_DIRECTORY);
    const auto entry = ReadRva<IMAGE_DEBUG_DIRECTORY>(rva);
    if (!entry) return;
    AddStampAt(rva + offsetof(IMAGE_DEBUG_DIRECTORY, TimeDateStamp));
    if (entry->Type == kDebugTypeCodeView) AddCodeViewPlaces(*entry);
  }
}

// The CodeView record at the entry's PointerToRawData: what names the PDB
// of this very build (its GUID or signature, its age) and the PDB path,
// with the rest of the entry's data, whose padding follows the path's length.
void PeNoiseReader::AddCodeViewPlaces(const IMAGE_DEBUG_DIRECTORY& entry) {
  const std::uint64_t at = entry.PointerToRawData;
  const std::uint64_t size = entry.SizeOfData;
  const auto signature = file_.Read<std::uint32_t>(at);
  if (at == 0 || !signature) return;
  std::uint64_t identityStart = 0;
  std::uint64_t identityEnd = 0;
  if (*signature == kCodeViewRsds) {
    identityStart = 4;
    identityEnd = kRsdsIdentityEnd;
  } else if (*signature == kCodeViewNb10) {
    identityStart = kNb10IdentityStart;
    identityEnd = kNb10IdentityEnd;
  } else {
    return;
  }
  // A record too short for its identity names nothing.
  if (size < identityEnd) return;
  Add(at + identityStart, size - identityStart, NoiseClass::kBuildId);
}

// Every table of the resource tree, walked from the root through the
// entries that lead to a subdirectory; each table is visited once, so a
// tree that points back into itself ends.
void PeNoiseReader::AddResourceStamps() {
  const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryResource);
  if (directory.VirtualAddress == 0) return;
  std::vector<std::uint64_t> pending = {0};  // tables as distances from the root
  std::unordered_set<std::uint64_t> visited = {0};
  std::uint64_t entriesLeft = kMaxResourceEntries;
  for (std::uint64_t tables = 0; !pending.empty() && tables < kMaxResourceTables; ++tables) {
    const std::uint64_t rva = directory.VirtualAddress + pending.back();
    pending.pop_back();
    if (!OffsetOf(rva, kResourceTableSize)) continue;
    AddStampAt(rva + 4);
    const auto named = ReadRva<std::uint16_t>(rva + 12);
    const auto numbered = ReadRva<std::uint16_t>(rva + 14);
    if (!named || !numbered) continue;
    const std::uint64_t entries = std::min<std::uint64_t>(std::uint64_t{*named} + *numbered, entriesLeft);
    entriesLeft -= entries;
    for (std::uint64_t i = 0; i < entries; ++i) {
      const auto target = ReadRva<std::uint32_t>(rva + kResourceTableSize + i * kResourceEntrySize + 4);
      if (!target) break;
      if ((*target & kResourceSubdirectory) == 0) continue;  // a leaf: data, no table
      const std::uint64_t table = *target & ~kResourceSubdirectory;
      if (visited.insert(table).second) pending.push_back(table);
    }
  }
}

// The certificate table's VirtualAddress is a file offset.
void PeNoiseReader::AddCertificateTable() {
  const IMAGE_DATA_DIRECTORY directory = Directory(kDirectorySecurity);
  if (directory.VirtualAddress != 0) Add(directory.VirtualAddress, directory.Size, NoiseClass::kSignature);
}

}  // namespace

std::vector<NoisePlace> ReadPeNoisePlaces(const ByteSource& file, std::uint64_t fileSize) {
  PeHeaderState headers;
  if (!ReadPeHeaders(&file, headers)) return {};
  return PeNoiseReader(file, fileSize, std::move(headers)).Read();
}

}  // namespace varomby
