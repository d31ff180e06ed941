#include "pe/pe_image_model.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/block_cache.h"
#include "common/byte_reader.h"
#include "common/hex_digits.h"
#include "common/types.h"
#include "pe/pe_field_tables.h"
#include "pe/pe_format.h"
#include "pe/pe_names.h"
#include "pe/pe_reader.h"

namespace varomby {
namespace {

// Caps on file-controlled counts, far above what real images hold.
constexpr std::uint64_t kMaxImportDlls = 4096;
constexpr std::uint64_t kMaxImportThunks = 1 << 14;  // over all DLLs
constexpr std::uint64_t kMaxExports = 1 << 15;       // functions, and names
constexpr std::uint64_t kMaxRelocationBlocks = 1 << 15;
constexpr std::uint64_t kMaxCoffSymbols = 1 << 16;
constexpr std::uint64_t kMaxRuntimeFunctions = 1 << 16;
constexpr std::uint64_t kMaxDebugEntries = 64;
constexpr std::uint64_t kMaxNameLength = 1024;
// Sections whose headers get a record per field; any further one (only
// hostile files have them) gets one record for its whole header.
constexpr std::size_t kMaxDetailedSections = 256;
constexpr std::uint64_t kMaxDllNameLength = 256;

// The parts joined into one text.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (std::string_view part : parts) text.append(part);
  return text;
}

// The records of the headers and tables, field by field.
using namespace pe_fields;

class PeModelReader {
 public:
  PeModelReader(const ByteSource& file, std::uint64_t fileSize, PeHeaderState headers)
      : cache_(file, fileSize), file_(cache_, fileSize), fileSize_(fileSize), headers_(std::move(headers)) {
    pe32Plus_ = IsPe32Plus(headers_);
    ntOffset_ = static_cast<std::uint64_t>(headers_.dosHeader.e_lfanew);
  }

  std::uint64_t Reads() const { return cache_.Reads(); }

  ImageModelParts Read() {
    parts_.format = ImageFormat::kPe;
    parts_.codeMode = pe32Plus_ ? CodeMode::kBits64 : CodeMode::kBits32;
    parts_.imageBase = headers_.imageBase;
    ReadStringTable();
    AddSections();
    AddMappings();
    BuildRvaMap();
    ReserveTables();
    AddHeaderRecords();
    AddDirectoryRecords();
    AddImports();
    AddExports();
    AddRelocations();
    AddDebugDirectory();
    AddRuntimeFunctions();
    AddCoffSymbols();
    AddEntryPoint();
    return std::move(parts_);
  }

 private:
  const IMAGE_FILE_HEADER& FileHeader() const { return headers_.ntHeaders32.FileHeader; }
  IMAGE_DATA_DIRECTORY Directory(std::size_t index) const {
    return pe32Plus_ ? headers_.ntHeaders64.OptionalHeader.DataDirectory[index]
                     : headers_.ntHeaders32.OptionalHeader.DataDirectory[index];
  }
  std::uint64_t OptionalHeaderOffset() const { return ntOffset_ + offsetof(IMAGE_NT_HEADERS32, OptionalHeader); }
  std::uint64_t SectionTableOffset() const { return OptionalHeaderOffset() + FileHeader().SizeOfOptionalHeader; }

  // ImageBase + rva, in a 32-bit image wrapped as its 32-bit addresses wrap;
  // nothing past 2^64.
  std::optional<std::uint64_t> Address(std::uint64_t rva) const {
    const auto address = CheckedAdd(headers_.imageBase, rva);
    if (address && !pe32Plus_) return *address & 0xFFFFFFFFu;
    return address;
  }

  // The file offset of the `size` bytes at `rva`, when file bytes back them all.
  std::optional<std::uint64_t> OffsetOf(std::uint64_t rva, std::uint64_t size = 1) const {
    const auto offset = rvaMap_.FileOffsetOf(rva);
    if (!offset || size == 0) return offset;
    const auto lastRva = CheckedAdd(rva, size - 1);
    if (!lastRva || rvaMap_.FileOffsetOf(*lastRva) != *offset + (size - 1)) return std::nullopt;
    return offset;
  }

  template <typename T>
  std::optional<T> ReadRva(std::uint64_t rva) const {
    const auto offset = OffsetOf(rva, sizeof(T));
    return offset ? file_.Read<T>(*offset) : std::nullopt;
  }

  // A NUL-terminated name at `rva`, as printable text; nothing when it has
  // no end within `maxLength` bytes.
  std::optional<std::string> NameAt(std::uint64_t rva, std::uint64_t maxLength = kMaxNameLength) const {
    const auto offset = OffsetOf(rva);
    if (!offset) return std::nullopt;
    auto text = file_.Text(*offset, maxLength);
    return text ? std::optional<std::string>(PrintableName(std::move(*text))) : std::nullopt;
  }

  // `value`: how a single field's bytes read; null for a whole table.
  void Record(std::uint64_t fileOffset, std::uint64_t size, std::string name, const ValueDecoding* value = nullptr) {
    if (size != 0) parts_.records.push_back({fileOffset, size, std::move(name), value});
  }
  // A record of the `size` bytes at `rva`, where the file backs its start;
  // cut at the end of the file.
  void RecordRva(std::uint64_t rva, std::uint64_t size, std::string name, const ValueDecoding* value = nullptr) {
    const auto offset = OffsetOf(rva);
    if (offset && *offset < fileSize_) Record(*offset, std::min(size, fileSize_ - *offset), std::move(name), value);
  }

  void AddSymbol(std::uint64_t rva, std::string name, int rank, std::uint64_t size = 0, bool enclosing = false) {
    const auto address = Address(rva);
    if (address && !name.empty()) parts_.symbols.push_back({*address, size, std::move(name), rank, enclosing});
  }
  // Code starts only where a section holds code.
  void AddCodeStart(std::uint64_t rva) {
    const auto address = Address(rva);
    if (!address) return;
    auto after = std::upper_bound(codeRanges_.begin(), codeRanges_.end(), *address,
                                  [](std::uint64_t a, const auto& range) { return a < range.first; });
    if (after != codeRanges_.begin() && *address < std::prev(after)->second) parts_.codeStarts.push_back(*address);
  }

  void ReadStringTable();
  std::string SectionName(const IMAGE_SECTION_HEADER& section) const;
  void AddSections();
  void AddMappings();
  void AddMapping(std::uint64_t fileOffset, std::uint64_t fileSize, std::uint64_t rva);
  void BuildRvaMap();
  void ReserveTables();
  void AddHeaderRecords();
  void AddDirectoryRecords();
  void AddImports();
  void AddImportThunks(const IMAGE_IMPORT_DESCRIPTOR& descriptor, const std::string& dll, std::uint64_t& budget);
  void AddExports();
  void AddRelocations();
  void AddDebugDirectory();
  void AddRuntimeFunctions();
  void AddCoffSymbols();
  std::string SymbolName(const IMAGE_SYMBOL& symbol) const;
  void AddEntryPoint();

  BlockCache cache_;
  ByteReader file_;
  std::uint64_t fileSize_;
  PeHeaderState headers_;
  bool pe32Plus_ = false;
  std::uint64_t ntOffset_ = 0;
  std::uint64_t stringTableOffset_ = 0;
  std::uint64_t stringTableSize_ = 0;
  ImageModel rvaMap_;                        // RVAs to file offsets: the sections' raw data, then the headers
  std::vector<std::uint64_t> exportedRvas_;  // of named exports, sorted once all are read
  // The code sections' address ranges, sorted and merged.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> codeRanges_;
  ImageModelParts parts_;
};

void PeModelReader::ReadStringTable() {
  const IMAGE_FILE_HEADER& header = FileHeader();
  if (header.PointerToSymbolTable == 0) return;
  const std::uint64_t offset =
      header.PointerToSymbolTable + std::uint64_t{header.NumberOfSymbols} * sizeof(IMAGE_SYMBOL);
  const auto size = file_.Read<std::uint32_t>(offset);
  if (!size || *size < sizeof(std::uint32_t)) return;
  stringTableOffset_ = offset;
  stringTableSize_ = std::min<std::uint64_t>(*size, fileSize_ - offset);
}

// The 8 name bytes without their trailing NULs; `/4` (a decimal offset)
// names a long name in the COFF string table.
std::string PeModelReader::SectionName(const IMAGE_SECTION_HEADER& section) const {
  std::string_view raw(reinterpret_cast<const char*>(section.Name), kSectionNameLength);
  raw = raw.substr(0, raw.find('\0'));
  if (raw.size() >= 2 && raw[0] == '/' && stringTableSize_ != 0) {
    std::uint64_t at = 0;
    bool digits = true;
    for (char c : raw.substr(1)) {
      digits = digits && c >= '0' && c <= '9';
      at = at * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits && at < stringTableSize_) {
      if (auto name = file_.Text(stringTableOffset_ + at, std::min(stringTableSize_ - at, kMaxNameLength))) {
        return PrintableName(std::move(*name));
      }
    }
  }
  return PrintableName(std::string(raw));
}

void PeModelReader::AddSections() {
  for (const IMAGE_SECTION_HEADER& s : headers_.sections) {
    ImageSection section;
    section.name = SectionName(s);
    section.fileOffset = s.PointerToRawData;
    section.fileSize = s.SizeOfRawData;
    section.virtualAddress = Address(s.VirtualAddress).value_or(0);
    section.virtualSize = s.VirtualSize;
    section.holdsCode = (s.Characteristics & (kSectionContainsCode | kSectionMemExecute)) != 0;
    if (section.holdsCode) {
      const std::uint64_t span = std::max<std::uint64_t>(s.VirtualSize, s.SizeOfRawData);
      codeRanges_.emplace_back(section.virtualAddress, CheckedAdd(section.virtualAddress, span).value_or(UINT64_MAX));
    }
    parts_.sections.push_back(std::move(section));
  }
  // Merged, so that one binary search tells whether an address lies in code.
  std::sort(codeRanges_.begin(), codeRanges_.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& range : codeRanges_) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  codeRanges_ = std::move(merged);
}

// The bytes [fileOffset, fileOffset + fileSize) at ImageBase + rva. A 32-bit
// image's addresses wrap at 2^32, so a stretch that crosses it is split; in
// a PE32+ image bytes past 2^64 have no address.
void PeModelReader::AddMapping(std::uint64_t fileOffset, std::uint64_t fileSize, std::uint64_t rva) {
  const auto address = CheckedAdd(headers_.imageBase, rva);
  if (!address) {
    parts_.mappings.push_back({fileOffset, fileSize, 0, false});
    return;
  }
  if (pe32Plus_) {
    parts_.mappings.push_back({fileOffset, fileSize, *address});
    return;
  }
  constexpr std::uint64_t k4G = std::uint64_t{1} << 32;
  const std::uint64_t start = *address % k4G;
  const std::uint64_t beforeWrap = std::min(fileSize, k4G - start);
  parts_.mappings.push_back({fileOffset, beforeWrap, start});
  if (beforeWrap < fileSize) parts_.mappings.push_back({fileOffset + beforeWrap, fileSize - beforeWrap, 0});
}

// A byte inside a section's raw data loads at ImageBase + VirtualAddress plus
// its distance into that raw data (the first such section in the table
// wins); a byte inside the headers at ImageBase + its offset.
void PeModelReader::AddMappings() {
  for (const IMAGE_SECTION_HEADER& s : headers_.sections)
    AddMapping(s.PointerToRawData, s.SizeOfRawData, s.VirtualAddress);
  AddMapping(0, headers_.ntHeaders32.OptionalHeader.SizeOfHeaders, 0);
}

// RVAs of tables to file offsets: a section's RVAs hold its raw data, the
// headers' RVAs are their offsets.
void PeModelReader::BuildRvaMap() { rvaMap_ = RvaMapOf(headers_); }

// Room in the tables, at once, for the most entries the directories can
// give: growing them step by step would copy them and touch about twice
// their memory, while room that stays empty is never touched. Counts that
// the file cannot hold (a hostile file's) are cut to what it can.
void PeModelReader::ReserveTables() {
  const auto entries = [&](std::size_t index, std::uint64_t entrySize, std::uint64_t most) {
    const IMAGE_DATA_DIRECTORY directory = Directory(index);
    return directory.VirtualAddress == 0 ? 0 : std::min<std::uint64_t>(directory.Size / entrySize, most);
  };
  std::uint64_t exportNames = 0;
  std::uint64_t exportFunctions = 0;
  if (Directory(kDirectoryExport).VirtualAddress != 0) {
    if (const auto exports = ReadRva<IMAGE_EXPORT_DIRECTORY>(Directory(kDirectoryExport).VirtualAddress)) {
      exportNames = std::min<std::uint64_t>(exports->NumberOfNames, kMaxExports);
      exportFunctions = std::min<std::uint64_t>(exports->NumberOfFunctions, kMaxExports);
    }
  }
  const std::uint64_t runtimeFunctions =
      pe32Plus_ ? entries(kDirectoryException, sizeof(IMAGE_RUNTIME_FUNCTION_ENTRY), kMaxRuntimeFunctions) : 0;
  const std::uint64_t thunks = entries(kDirectoryIat, pe32Plus_ ? 8 : 4, kMaxImportThunks);
  const std::uint64_t dlls = entries(kDirectoryImport, sizeof(IMAGE_IMPORT_DESCRIPTOR), kMaxImportDlls);
  const std::uint64_t coffSymbols = FileHeader().PointerToSymbolTable != 0
                                        ? std::min<std::uint64_t>(FileHeader().NumberOfSymbols, kMaxCoffSymbols)
                                        : 0;
  // Headers, data directories and section headers, a record per field;
  // then the directories' entries.
  constexpr std::uint64_t kHeaderRecords = 160;
  const std::uint64_t sections = std::min<std::uint64_t>(headers_.sections.size(), kMaxDetailedSections);
  const std::uint64_t records = kHeaderRecords + std::size(kSectionFields) * sections + headers_.sections.size() +
                                (std::size(kImportDescriptorFields) + 1) * dlls + 3 * thunks +
                                std::size(kExportDirectoryFields) + 3 + exportNames + 2 * exportFunctions +
                                entries(kDirectoryBaseRelocation, sizeof(IMAGE_BASE_RELOCATION), kMaxRelocationBlocks) +
                                2 * entries(kDirectoryDebug, sizeof(IMAGE_DEBUG_DIRECTORY), kMaxDebugEntries) +
                                runtimeFunctions;
  const std::uint64_t symbols = 1 + exportFunctions + runtimeFunctions + coffSymbols;
  parts_.records.reserve(static_cast<std::size_t>(std::min(records, fileSize_ / 2)));
  parts_.symbols.reserve(static_cast<std::size_t>(std::min(symbols, fileSize_ / 2)));
  parts_.codeStarts.reserve(static_cast<std::size_t>(std::min(symbols, fileSize_ / 2)));
}

void PeModelReader::AddHeaderRecords() {
  auto& records = parts_.records;
  AddFields(records, 0, fileSize_, "DosHeader.", kDosFields);
  Record(ntOffset_, sizeof(std::uint32_t), "Signature", &kNtSignatureValue);
  AddFields(records, ntOffset_ + offsetof(IMAGE_NT_HEADERS32, FileHeader), UINT64_MAX, "FileHeader.",
            kFileHeaderFields);
  // The optional header's fields as far as SizeOfOptionalHeader reaches.
  const std::uint64_t optional = OptionalHeaderOffset();
  const std::uint64_t limit = FileHeader().SizeOfOptionalHeader;
  AddFields(records, optional, limit, "OptionalHeader.",
            pe32Plus_ ? std::span<const FieldSpec>(kOptionalFields64) : std::span<const FieldSpec>(kOptionalFields32));
  const std::uint64_t directories =
      pe32Plus_ ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
  for (std::size_t i = 0; i < kDataDirectoryCount; ++i) {
    const std::uint64_t at = directories + i * sizeof(IMAGE_DATA_DIRECTORY);
    if (at + sizeof(IMAGE_DATA_DIRECTORY) > limit) break;
    const std::string prefix = std::string("OptionalHeader.DataDirectory[") + kDirectoryNames[i] + "].";
    Record(optional + at, 4, prefix + "VirtualAddress", &kNumberValue);
    Record(optional + at + 4, 4, prefix + "Size", &kNumberValue);
  }
  // Section[.text].Field, or Section[3].Field where the name is empty or repeated.
  std::unordered_map<std::string, int> uses;
  for (const ImageSection& s : parts_.sections) ++uses[s.name];
  for (std::size_t i = 0; i < parts_.sections.size(); ++i) {
    const std::string& name = parts_.sections[i].name;
    const std::string label = Cat({"Section[", name.empty() || uses[name] > 1 ? std::to_string(i) : name, "]"});
    const std::uint64_t at = SectionTableOffset() + i * sizeof(IMAGE_SECTION_HEADER);
    if (i < kMaxDetailedSections) {
      AddFields(records, at, UINT64_MAX, label + ".", kSectionFields);
    } else {
      Record(at, sizeof(IMAGE_SECTION_HEADER), label);
    }
  }
}

// Directories recorded as one range: the certificate table (whose
// VirtualAddress is a file offset), the resource tree, the load config and
// others; and the overlay past the last section's raw data.
void PeModelReader::AddDirectoryRecords() {
  const IMAGE_DATA_DIRECTORY security = Directory(kDirectorySecurity);
  if (security.VirtualAddress < fileSize_) {
    Record(security.VirtualAddress, std::min<std::uint64_t>(security.Size, fileSize_ - security.VirtualAddress),
           "CertificateTable");
  }
  for (const WholeDirectory& d : kWholeDirectories) {
    const IMAGE_DATA_DIRECTORY directory = Directory(d.index);
    if (directory.VirtualAddress != 0) RecordRva(directory.VirtualAddress, directory.Size, d.name);
  }
  const IMAGE_DATA_DIRECTORY tls = Directory(kDirectoryTls);
  if (tls.VirtualAddress != 0)
    RecordRva(tls.VirtualAddress, pe32Plus_ ? kTlsDirectorySize64 : kTlsDirectorySize32, "TlsDirectory");
  std::uint64_t rawEnd = 0;
  for (const IMAGE_SECTION_HEADER& s : headers_.sections) {
    if (s.SizeOfRawData != 0)
      rawEnd = std::max<std::uint64_t>(rawEnd, std::uint64_t{s.PointerToRawData} + s.SizeOfRawData);
  }
  // Equal in size to a certificate table that fills it, the overlay comes
  // second and leaves those bytes to the table.
  if (rawEnd != 0 && rawEnd < fileSize_) Record(rawEnd, fileSize_ - rawEnd, "Overlay");
  const IMAGE_FILE_HEADER& header = FileHeader();
  if (header.PointerToSymbolTable != 0 && header.PointerToSymbolTable < fileSize_) {
    Record(header.PointerToSymbolTable,
           std::min<std::uint64_t>(std::uint64_t{header.NumberOfSymbols} * sizeof(IMAGE_SYMBOL),
                                   fileSize_ - header.PointerToSymbolTable),
           "SymbolTable");
  }
  if (stringTableSize_ != 0) Record(stringTableOffset_, stringTableSize_, "StringTable");
}

void PeModelReader::AddImports() {
  const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryImport);
  if (directory.VirtualAddress == 0) return;
  std::uint64_t thunkBudget = kMaxImportThunks;
  std::unordered_map<std::string, int> seen;
  for (std::uint64_t i = 0; i < kMaxImportDlls; ++i) {
    const std::uint64_t rva = directory.VirtualAddress + i * sizeof(IMAGE_IMPORT_DESCRIPTOR);
    const auto descriptor = ReadRva<IMAGE_IMPORT_DESCRIPTOR>(rva);
    // The table ends at an all-zero descriptor (or where the file does).
    if (!descriptor || (descriptor->OriginalFirstThunk == 0 && descriptor->Name == 0 && descriptor->FirstThunk == 0)) {
      return;
    }
    const auto dllName = descriptor->Name != 0 ? NameAt(descriptor->Name, kMaxDllNameLength) : std::nullopt;
    const std::string dll = dllName && !dllName->empty() ? *dllName : Cat({"#", std::to_string(i)});
    // A DLL named twice is told apart by its descriptor's index.
    const std::string label = ++seen[dll] > 1 ? std::to_string(i) : dll;
    if (const auto offset = OffsetOf(rva, sizeof(IMAGE_IMPORT_DESCRIPTOR))) {
      AddFields(parts_.records, *offset, UINT64_MAX, Cat({"ImportDescriptor[", label, "]."}), kImportDescriptorFields);
    }
    if (dllName) RecordRva(descriptor->Name, dllName->size() + 1, Cat({"DllName ", dll}), &kTextValue);
    AddImportThunks(*descriptor, dll, thunkBudget);
  }
}

// The lookup (ILT) and address (IAT) tables of one DLL and the hint/name
// entries they point to, up to the zero entry that ends them.
void PeModelReader::AddImportThunks(const IMAGE_IMPORT_DESCRIPTOR& descriptor, const std::string& dll,
                                    std::uint64_t& budget) {
  const std::uint64_t width = pe32Plus_ ? 8 : 4;
  const std::uint64_t lookup =
      descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
  // The last hint/name entry read: a hostile table points every slot at one
  // entry (often one without an end), which is then read once.
  std::optional<std::uint64_t> lastHintName;
  std::optional<std::string> lastName;
  for (std::uint64_t j = 0; budget > 0; ++j, --budget) {
    std::optional<std::uint64_t> thunk;
    if (pe32Plus_) {
      thunk = ReadRva<std::uint64_t>(lookup + j * width);
    } else if (const auto value = ReadRva<std::uint32_t>(lookup + j * width)) {
      thunk = *value;
    }
    if (!thunk || *thunk == 0) return;
    const bool byOrdinal = pe32Plus_ ? (*thunk & kImportOrdinalFlag64) != 0 : (*thunk & kImportOrdinalFlag32) != 0;
    std::string entry;
    if (byOrdinal) {
      entry = Cat({dll, "!#", std::to_string(*thunk & 0xFFFF)});
    } else {
      const std::uint64_t hintName = *thunk & 0x7FFFFFFFu;
      if (hintName != lastHintName) lastName = NameAt(hintName + 2);
      lastHintName = hintName;
      if (!lastName) continue;  // no name there: no entry names its slots
      entry = Cat({dll, "!", *lastName});
      RecordRva(hintName, 2 + lastName->size() + 1, Cat({"HintName ", entry}), &kHintNameValue);
    }
    if (descriptor.OriginalFirstThunk != 0)
      RecordRva(descriptor.OriginalFirstThunk + j * width, width, Cat({"ILT ", entry}), &kImportSlotValue);
    if (descriptor.FirstThunk != 0)
      RecordRva(descriptor.FirstThunk + j * width, width, Cat({"IAT ", entry}), &kImportSlotValue);
  }
}

void PeModelReader::AddExports() {
  const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryExport);
  if (directory.VirtualAddress == 0) return;
  const auto exports = ReadRva<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
  if (!exports) return;
  if (const auto offset = OffsetOf(directory.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY))) {
    AddFields(parts_.records, *offset, UINT64_MAX, "ExportDirectory.", kExportDirectoryFields);
  }
  if (const auto dll = exports->Name != 0 ? NameAt(exports->Name, kMaxDllNameLength) : std::nullopt) {
    RecordRva(exports->Name, dll->size() + 1, Cat({"DllName ", *dll}), &kTextValue);
  }
  const std::uint64_t functions = std::min<std::uint64_t>(exports->NumberOfFunctions, kMaxExports);
  const std::uint64_t names = std::min<std::uint64_t>(exports->NumberOfNames, kMaxExports);
  // Each function by the first name that points to it; grown to the
  // highest index named.
  std::vector<std::string> functionNames;
  for (std::uint64_t k = 0; k < names; ++k) {
    const auto nameRva = ReadRva<std::uint32_t>(exports->AddressOfNames + k * 4);
    const auto index = ReadRva<std::uint16_t>(exports->AddressOfNameOrdinals + k * 2);
    auto name = nameRva ? NameAt(*nameRva) : std::nullopt;
    if (!name || name->empty()) continue;
    RecordRva(*nameRva, name->size() + 1, Cat({"ExportName ", *name}), &kTextValue);
    if (!index || *index >= functions) continue;
    if (*index >= functionNames.size()) functionNames.resize(*index + std::size_t{1});
    if (functionNames[*index].empty()) functionNames[*index] = std::move(*name);
  }
  // The name pointer and ordinal tables as wholes: a record per entry would
  // cost two more long names per export for bytes that patches rarely touch.
  RecordRva(exports->AddressOfNames, names * 4, "ExportNamePointerTable");
  RecordRva(exports->AddressOfNameOrdinals, names * 2, "ExportOrdinalTable");
  const std::uint64_t forwardersStart = directory.VirtualAddress;
  const std::uint64_t forwardersEnd = forwardersStart + directory.Size;
  std::string unnamed;
  for (std::uint64_t i = 0; i < functions; ++i) {
    // An entry whose bytes the file does not back gives nothing: no text is built for it.
    if (!OffsetOf(exports->AddressOfFunctions + i * 4)) continue;
    std::string& name = i < functionNames.size() ? functionNames[static_cast<std::size_t>(i)] : unnamed;
    std::string number;
    const std::string_view label = name.empty() ? (number = Cat({"#", std::to_string(exports->Base + i)})) : name;
    RecordRva(exports->AddressOfFunctions + i * 4, 4, Cat({"EAT ", label}), &kExportSlotValue);
    const auto rva = ReadRva<std::uint32_t>(exports->AddressOfFunctions + i * 4);
    if (!rva || *rva == 0) continue;
    if (*rva >= forwardersStart && *rva < forwardersEnd) {
      // A forwarder: the entry names another DLL's export, not code here.
      if (const auto text = NameAt(*rva))
        RecordRva(*rva, text->size() + 1, Cat({"ExportForwarder ", label}), &kTextValue);
      continue;
    }
    if (!name.empty()) exportedRvas_.push_back(*rva);
    AddSymbol(*rva, std::move(name), 0);  // the name's last use
    AddCodeStart(*rva);
  }
  std::sort(exportedRvas_.begin(), exportedRvas_.end());
}

// Each block of the base relocation table as `BaseRelocation[401000h]`,
// named by the page it fixes.
void PeModelReader::AddRelocations() {
  const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryBaseRelocation);
  if (directory.VirtualAddress == 0) return;
  std::uint64_t at = 0;
  for (std::uint64_t n = 0; n < kMaxRelocationBlocks && at + sizeof(IMAGE_BASE_RELOCATION) <= directory.Size; ++n) {
    const auto block = ReadRva<IMAGE_BASE_RELOCATION>(directory.VirtualAddress + at);
    // A block shorter than its own header ends the walk.
    if (!block || block->SizeOfBlock < sizeof(IMAGE_BASE_RELOCATION)) return;
    const std::uint64_t size = std::min<std::uint64_t>(block->SizeOfBlock, directory.Size - at);
    const auto page = Address(block->VirtualAddress);
    RecordRva(directory.VirtualAddress + at, size, Cat({"BaseRelocation[", ListingNumber(page.value_or(0)), "]"}));
    at += size;
  }
}

void PeModelReader::AddDebugDirectory() {
  const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryDebug);
  if (directory.VirtualAddress == 0) return;
  const std::uint64_t count = std::min<std::uint64_t>(directory.Size / sizeof(IMAGE_DEBUG_DIRECTORY), kMaxDebugEntries);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t rva = directory.VirtualAddress + i * sizeof(IMAGE_DEBUG_DIRECTORY);
    const auto entry = ReadRva<IMAGE_DEBUG_DIRECTORY>(rva);
    if (!entry) return;
    const std::string index = Cat({"[", std::to_string(i), "]"});
    RecordRva(rva, sizeof(IMAGE_DEBUG_DIRECTORY), Cat({"DebugDirectory", index}));
    if (entry->PointerToRawData != 0 && entry->PointerToRawData < fileSize_) {
      Record(entry->PointerToRawData, std::min<std::uint64_t>(entry->SizeOfData, fileSize_ - entry->PointerToRawData),
             Cat({"DebugData", index}));
    }
  }
}

// A PE32+ exception table lists every function that has unwind data: each
// is a name (`sub_180001000`) that holds the bytes it covers, and a code start.
void PeModelReader::AddRuntimeFunctions() {
  const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryException);
  if (!pe32Plus_ || directory.VirtualAddress == 0) return;
  const std::uint64_t count =
      std::min<std::uint64_t>(directory.Size / sizeof(IMAGE_RUNTIME_FUNCTION_ENTRY), kMaxRuntimeFunctions);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t rva = directory.VirtualAddress + i * sizeof(IMAGE_RUNTIME_FUNCTION_ENTRY);
    const auto entry = ReadRva<IMAGE_RUNTIME_FUNCTION_ENTRY>(rva);
    if (!entry) return;
    if (entry->EndAddress <= entry->BeginAddress) continue;
    const auto address = Address(entry->BeginAddress);
    if (!address) continue;
    std::string name = Cat({"sub_", HexNumber(*address)});
    RecordRva(rva, sizeof(IMAGE_RUNTIME_FUNCTION_ENTRY), Cat({"RuntimeFunction[", name, "]"}));
    AddSymbol(entry->BeginAddress, std::move(name), 4, entry->EndAddress - entry->BeginAddress, true);
    AddCodeStart(entry->BeginAddress);
  }
}

// The COFF symbol table that MinGW builds keep: external and static names of
// the sections, at their section's address plus their value. Section and
// debugging entries (names beginning with '.') are left out.
void PeModelReader::AddCoffSymbols() {
  const IMAGE_FILE_HEADER& header = FileHeader();
  if (header.PointerToSymbolTable == 0) return;
  const std::uint64_t count = std::min<std::uint64_t>(header.NumberOfSymbols, kMaxCoffSymbols);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto symbol = file_.Read<IMAGE_SYMBOL>(header.PointerToSymbolTable + i * sizeof(IMAGE_SYMBOL));
    if (!symbol) return;
    const std::uint64_t aux = symbol->NumberOfAuxSymbols;
    const bool named = symbol->StorageClass == kSymbolClassExternal || symbol->StorageClass == kSymbolClassStatic;
    const auto section = static_cast<std::int64_t>(symbol->SectionNumber);
    if (named && section >= 1 && static_cast<std::uint64_t>(section) <= headers_.sections.size()) {
      const std::uint64_t rva =
          std::uint64_t{headers_.sections[static_cast<std::size_t>(section - 1)].VirtualAddress} + symbol->Value;
      // An exported name outranks any COFF name at its address: not read at all.
      std::string name =
          std::binary_search(exportedRvas_.begin(), exportedRvas_.end(), rva) ? std::string() : SymbolName(*symbol);
      if (!name.empty() && name[0] != '.') {
        AddSymbol(rva, std::move(name), symbol->StorageClass == kSymbolClassExternal ? 1 : 2);
        if ((symbol->Type & 0x30) == kSymbolTypeFunction) AddCodeStart(rva);
      }
    }
    i += aux;  // auxiliary records carry no names
  }
}

std::string PeModelReader::SymbolName(const IMAGE_SYMBOL& symbol) const {
  std::uint32_t zeroes = 0;
  std::uint32_t offset = 0;
  std::memcpy(&zeroes, symbol.ShortName, 4);
  std::memcpy(&offset, symbol.ShortName + 4, 4);
  if (zeroes != 0) {
    std::string_view raw(reinterpret_cast<const char*>(symbol.ShortName), sizeof symbol.ShortName);
    return PrintableName(std::string(raw.substr(0, raw.find('\0'))));
  }
  if (offset >= stringTableSize_) return "";
  auto text =
      file_.Text(stringTableOffset_ + offset, std::min<std::uint64_t>(stringTableSize_ - offset, kMaxNameLength));
  return text ? PrintableName(std::move(*text)) : "";
}

void PeModelReader::AddEntryPoint() {
  const std::uint32_t entry = headers_.ntHeaders32.OptionalHeader.AddressOfEntryPoint;  // same place in PE32+
  if (entry == 0) return;
  AddSymbol(entry, "EntryPoint", 3);
  AddCodeStart(entry);
}

}  // namespace

ImageModelParts ReadPeImageModel(const ByteSource& file, std::uint64_t fileSize, std::uint64_t* reads) {
  PeHeaderState headers;
  if (!ReadPeHeaders(&file, headers)) return {};
  PeModelReader reader(file, fileSize, std::move(headers));
  ImageModelParts parts = reader.Read();
  if (reads != nullptr) *reads = reader.Reads();
  return parts;
}

}  // namespace varomby
