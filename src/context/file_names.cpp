/*
 * Collects the names that a compared file's listings give to addresses. These come from the
 * model's symbols, the code sections' address ranges, NAME@plt entries in ELF PLT sections, and
 * the slots and relocations read from the ELF or PE tables. PartsReader gathers all of them into
 * one TargetNameParts, which TargetNames then takes over. The read callback left in the parts
 * refers to the model and the source, so both must outlive the names.
 */
#include "context/file_names.h"

#include <algorithm>
#include <vector>

#include "common/byte_reader.h"
#include "disasm/plt_entries.h"
#include "elf/elf_references.h"
#include "pe/pe_references.h"

namespace varomby {
namespace {

// The PLT sections of an ELF file, whose entries are named NAME@plt.
bool IsPltSection(const ImageSection& section) {
  return section.holdsCode && (section.name == ".plt" || section.name == ".plt.sec" || section.name == ".plt.got");
}

// The bytes loaded from `address` on, up to the end of the section that holds them.
std::size_t ReadLoaded(const ImageModel& model, const ByteSource& source, std::uint64_t address,
                       std::span<std::uint8_t> out) {
  const auto offset = model.FileOffsetOf(address);
  if (!offset) return 0;
  const ImageSection* section = model.SectionAt(*offset);
  // An offset before the section's file start gives no bytes. Reads are clipped to the section's
  // file end, and a failed read counts as 0 bytes.
  if (section == nullptr || *offset < section->fileOffset) return 0;
  const std::uint64_t end = CheckedAdd(section->fileOffset, section->fileSize).value_or(UINT64_MAX);
  const auto wanted = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), end - *offset)));
  const std::int64_t read = source.ReadAt(*offset, wanted);
  return read > 0 ? static_cast<std::size_t>(read) : 0;
}

class PartsReader {
 public:
  PartsReader(const ImageModel& model, const ByteSource& source, std::uint64_t size)
      : model_(model), source_(source), size_(size) {}

  TargetNameParts Read() {
    TargetNameParts parts;
    // An image with no code mode is decoded as 32-bit.
    parts.mode = model_.Code().value_or(CodeMode::kBits32);
    const bool elf = model_.Format() == ImageFormat::kElf;
    ImageReferences references = elf ? ReadElfReferences(source_, size_) : ReadPeReferences(source_, size_);
    AddSymbols(model_.Symbols(), parts);
    for (const ImageSection& section : model_.Sections()) {
      if (section.holdsCode)
        parts.code.Add(
            section.virtualAddress,
            CheckedAdd(section.virtualAddress, std::max(section.virtualSize, section.fileSize)).value_or(UINT64_MAX));
      if (elf && IsPltSection(section)) AddPltEntries(section, references, parts);
    }
    parts.code.Finish();
    // References are moved only after the PLT entries have used them to name their slots.
    AddReferences(std::move(references), elf, parts);
    parts.read = [&model = model_, &source = source_](std::uint64_t address, std::span<std::uint8_t> out) {
      return ReadLoaded(model, source, address, out);
    };
    return parts;
  }

 private:
  void AddPltEntries(const ImageSection& section, const ImageReferences& references, TargetNameParts& parts) const {
    // The PLT section must lie wholly in the file and be read in full; otherwise it adds no @plt
    // names.
    if (!FitsWithin(section.fileOffset, section.fileSize, size_)) return;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(section.fileSize));
    if (source_.ReadAt(section.fileOffset, bytes) != static_cast<std::int64_t>(bytes.size())) return;
    for (const PltEntry& entry :
         FindPltEntries(bytes, section.virtualAddress, *model_.Code(), references.globalOffsetTable)) {
      if (const ImageSlot* slot = references.SlotAt(entry.slot)) {
        // An entry whose slot matches no known slot gets no name.
        parts.names.push_back({entry.address, 0, slot->name + "@plt"});
      }
    }
  }

  const ImageModel& model_;
  const ByteSource& source_;
  std::uint64_t size_;
};

}  // namespace

TargetNames ReadFileTargetNames(const ImageModel& model, const ByteSource& source, std::uint64_t size, bool demangle) {
  // A file with no known format or no decoded code gets an empty set of names.
  if (model.Format() == ImageFormat::kNone || !model.Code()) return TargetNames({}, demangle);
  return TargetNames(PartsReader(model, source, size).Read(), demangle);
}

}  // namespace varomby
