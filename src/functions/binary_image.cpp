/*
 * Reads unwind ranges from .eh_frame and answers address lookups over a loaded binary image.
 * ReadEhFrame walks the section's length-prefixed records with a bounds-checked FrameCursor. It
 * keeps each CIE's address encoding and turns each FDE naming a known CIE into a range flagged by
 * EntersMidFrame. BinaryImage owns the file's bytes, from a buffer or a mapping, plus the code
 * ranges, named slots, pointers and section index that readers fill. Finish sorts these for the
 * binary-searching lookups, so it must run in between.
 */
#include "functions/binary_image.h"

#include <algorithm>
#include <cstring>

#include "common/byte_reader.h"
#include "common/whole_file.h"

namespace varomby::functions {
namespace {

// At most this many FDEs are read from one .eh_frame section.
constexpr std::size_t kMaxUnwindRanges = 1u << 21;

// A cursor over an .eh_frame record: each read checks the bounds, and a
// failed read leaves the cursor failed for good.
class FrameCursor {
 public:
  FrameCursor(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint64_t end)
      : bytes_(bytes), at_(at), end_(std::min<std::uint64_t>(end, bytes.size())) {}

  bool ok() const { return ok_; }
  std::uint64_t at() const { return at_; }

  // Bytes are assembled least significant first: 01 02 read with size 2 give 0x0201.
  std::uint64_t Fixed(unsigned size) {
    if (!ok_ || !FitsWithin(at_, size, end_)) return Fail();
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value |= std::uint64_t{bytes_[at_ + i]} << (8 * i);
    at_ += size;
    return value;
  }
  // Bytes E5 8E 26 give 0x65 + (0x0E << 7) + (0x26 << 14) = 624485; a value needing a shift past
  // 63 or running past the end fails and gives 0.
  std::uint64_t Uleb() {
    std::uint64_t value = 0;
    for (unsigned shift = 0; ok_; shift += 7) {
      if (at_ >= end_ || shift > 63) return Fail();
      const std::uint8_t byte = bytes_[at_++];
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return 0;
  }
  // The last byte's 0x40 bit extends the sign: the single byte 0x7F gives -1, while 0x3F gives 63.
  std::int64_t Sleb() {
    std::uint64_t value = 0;
    unsigned shift = 0;
    for (;;) {
      if (!ok_ || at_ >= end_ || shift > 63) return static_cast<std::int64_t>(Fail());
      const std::uint8_t byte = bytes_[at_++];
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      shift += 7;
      if ((byte & 0x80) == 0) {
        if (shift < 64 && (byte & 0x40) != 0) value |= ~std::uint64_t{0} << shift;
        return static_cast<std::int64_t>(value);
      }
    }
  }
  std::string_view CString() {
    if (!ok_ || at_ >= end_) return Fail(), std::string_view();
    const auto* start = reinterpret_cast<const char*>(bytes_.data() + at_);
    const void* nul = std::memchr(start, 0, static_cast<std::size_t>(end_ - at_));
    if (nul == nullptr) return Fail(), std::string_view();
    const std::string_view text(start, static_cast<std::size_t>(static_cast<const char*>(nul) - start));
    at_ += text.size() + 1;
    return text;
  }
  void Skip(std::uint64_t n) {
    if (!FitsWithin(at_, n, end_))
      Fail();
    else
      at_ += n;
  }

  // A pointer in DWARF's encoding `encoding` (DW_EH_PE_*), relative to the
  // field's own address where the encoding says pcrel; nothing for
  // encodings that need other bases.
  std::optional<std::uint64_t> Pointer(std::uint8_t encoding, unsigned pointerSize, std::uint64_t sectionAddress) {
    if (encoding == 0xFF) return std::nullopt;  // DW_EH_PE_omit
    // The pcrel base is the field's address, taken before reading: with encoding 0x1B at section
    // address 0x1000 and cursor 0x20, a stored -0x30 gives 0xFF0.
    const std::uint64_t fieldAddress = sectionAddress + at_;
    std::uint64_t value = 0;
    switch (encoding & 0x0F) {
      case 0x00: value = Fixed(pointerSize); break;
      case 0x01: value = Uleb(); break;
      case 0x02: value = Fixed(2); break;
      case 0x03: value = Fixed(4); break;
      case 0x04: value = Fixed(8); break;
      case 0x09: value = static_cast<std::uint64_t>(Sleb()); break;
      case 0x0A: value = static_cast<std::uint64_t>(static_cast<std::int16_t>(Fixed(2))); break;
      case 0x0B: value = static_cast<std::uint64_t>(static_cast<std::int32_t>(Fixed(4))); break;
      case 0x0C: value = Fixed(8); break;
      default: Fail(); return std::nullopt;
    }
    if (!ok_) return std::nullopt;
    // Bases other than absolute and pcrel give nothing, yet the field has been read, so the cursor
    // still stands after it.
    switch (encoding & 0x70) {
      case 0x00: break;
      case 0x10: value += fieldAddress; break;
      default: return std::nullopt;
    }
    if (pointerSize == 4) value &= 0xFFFFFFFFu;
    return value;
  }

 private:
  std::uint64_t Fail() {
    ok_ = false;
    return 0;
  }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t at_;
  std::uint64_t end_;
  bool ok_ = true;
};

// What an FDE needs of its CIE: how its addresses are encoded and whether
// augmentation data follow.
struct CieFacts {
  // Offset of the CIE's record, at its length field, which is where FDEs' CIE pointers lead.
  std::uint64_t offset = 0;
  std::uint8_t addressEncoding = 0;  // DW_EH_PE_absptr
  bool hasAugmentationData = false;
};

// Reads from the version byte through the augmentation string's fields; a failure anywhere
// discards the CIE, so FDEs pointing at it are skipped.
std::optional<CieFacts> ReadCie(std::span<const std::uint8_t> section, std::uint64_t offset, std::uint64_t end,
                                unsigned pointerSize, std::uint64_t sectionAddress) {
  FrameCursor cursor(section, offset, end);
  CieFacts facts;
  facts.offset = offset;
  const std::uint64_t version = cursor.Fixed(1);
  const std::string_view augmentation = cursor.CString();
  if (!cursor.ok() || (version != 1 && version != 3 && version != 4)) return std::nullopt;
  if (version == 4) cursor.Skip(2);  // address size, segment size
  cursor.Uleb();                     // code alignment
  cursor.Sleb();                     // data alignment
  // Version 1 keeps the return address register in one byte; versions 3 and 4 use a ULEB128.
  if (version == 1) {
    cursor.Fixed(1);
  } else {
    cursor.Uleb();  // return address register
  }
  // Without a 'z' augmentation there are no augmentation data, and FDE addresses keep the absptr
  // default.
  if (augmentation.empty() || augmentation[0] != 'z') return cursor.ok() ? std::optional(facts) : std::nullopt;
  facts.hasAugmentationData = true;
  cursor.Uleb();  // augmentation data length
  for (const char letter : augmentation.substr(1)) {
    if (letter == 'R') {
      facts.addressEncoding = static_cast<std::uint8_t>(cursor.Fixed(1));
    } else if (letter == 'L') {
      cursor.Fixed(1);
    } else if (letter == 'P') {
      const auto encoding = static_cast<std::uint8_t>(cursor.Fixed(1));
      // The personality pointer is read only to move past it; its indirect bit is dropped before
      // decoding.
      cursor.Pointer(encoding & 0x7F, pointerSize, sectionAddress);
    } else if (letter != 'S' && letter != 'B') {
      break;  // unknown letters end what can be read; the encoding so far stands
    }
  }
  if (!cursor.ok()) return std::nullopt;
  return facts;
}

// Whether an FDE's call frame instructions, before the first that advances
// past the entry, change the frame: the CFA (DW_CFA_def_cfa*) or a saved
// register (DW_CFA_offset*, DW_CFA_expression). A function's entry starts
// with the CIE's rules; a part entered by a jump starts with its parent's.
bool EntersMidFrame(FrameCursor& cursor) {
  // Only the first four opcodes are looked at, nops counted among them; operands are never read,
  // since each answer comes from the opcode alone.
  for (int steps = 0; steps < 4; ++steps) {
    const std::uint64_t op = cursor.Fixed(1);
    if (!cursor.ok()) return false;  // no instructions: the CIE's rules hold
    if (op == 0x00) continue;        // DW_CFA_nop
    const std::uint64_t high = op >> 6;
    if (high == 1) return false;  // DW_CFA_advance_loc
    if (high == 2) return true;   // DW_CFA_offset
    if (high == 3) return false;  // DW_CFA_restore
    switch (op) {
      case 0x02:                // DW_CFA_advance_loc1
      case 0x03:                // DW_CFA_advance_loc2
      case 0x04: return false;  // DW_CFA_advance_loc4
      case 0x05:
      case 0x0C:
      case 0x0D:
      case 0x0E:
      case 0x0F:
      case 0x10:  // offset_extended, def_cfa*, expression
      case 0x11:
      case 0x12:
      case 0x13: return true;  // offset_extended_sf, def_cfa_sf, def_cfa_offset_sf
      default: return false;
    }
  }
  return false;
}

}  // namespace

std::vector<UnwindRange> ReadEhFrame(std::span<const std::uint8_t> section, std::uint64_t sectionAddress,
                                     unsigned pointerSize) {
  std::vector<UnwindRange> ranges;
  std::vector<CieFacts> cies;  // the CIEs read, by offset (FDEs mostly name the last one)
  std::uint64_t offset = 0;
  // Stops at the first record whose length is zero or does not fit, or once kMaxUnwindRanges
  // ranges are held.
  while (FitsWithin(offset, 4, section.size()) && ranges.size() < kMaxUnwindRanges) {
    FrameCursor header(section, offset, section.size());
    std::uint64_t length = header.Fixed(4);
    if (length == 0) break;  // the terminator
    if (length == 0xFFFFFFFFu) length = header.Fixed(8);
    const std::uint64_t body = header.at();
    // A body shorter than 4 bytes has no room for the CIE id or pointer.
    if (!header.ok() || !FitsWithin(body, length, section.size()) || length < 4) break;
    const std::uint64_t end = body + length;
    FrameCursor cursor(section, body, end);
    const std::uint64_t id = cursor.Fixed(4);
    if (id == 0) {
      if (auto cie = ReadCie(section, cursor.at(), end, pointerSize, sectionAddress)) {
        cie->offset = offset;
        cies.push_back(*cie);
      }
    } else if (id <= body) {
      const std::uint64_t cieOffset = body - id;
      auto cie = std::find_if(cies.rbegin(), cies.rend(), [&](const CieFacts& c) { return c.offset == cieOffset; });
      if (cie != cies.rend()) {
        const auto start = cursor.Pointer(cie->addressEncoding, pointerSize, sectionAddress);
        // The length uses only the encoding's format bits, being a size that is never
        // pcrel-adjusted.
        const auto size = cursor.Pointer(cie->addressEncoding & 0x0F, pointerSize, sectionAddress);
        if (cie->hasAugmentationData) cursor.Skip(cursor.Uleb());
        // Ranges of size zero or with an undecodable start are skipped; the flag is false when
        // reading the augmentation data failed.
        if (start && size && *size != 0) ranges.push_back({*start, *size, cursor.ok() && EntersMidFrame(cursor)});
      }
    }
    // The next record starts at this one's end, whatever went wrong inside it.
    offset = end;
  }
  return ranges;
}

// Needs code sorted and without overlaps, as Finish leaves it. With ranges [0x1000,0x1800) and
// [0x2000,0x2400), 0x1900 finds the first, which ends before it, so nullptr.
const CodeRange* BinaryImage::CodeAt(std::uint64_t address) const {
  auto after = std::upper_bound(code.begin(), code.end(), address,
                                [](std::uint64_t a, const CodeRange& range) { return a < range.address; });
  if (after == code.begin()) return nullptr;
  const CodeRange& range = *std::prev(after);
  return address < range.end ? &range : nullptr;
}

// The span runs from address to the end of its code range, read at the range's file offset; empty
// when that span leaves the file.
std::span<const std::uint8_t> BinaryImage::CodeBytes(std::uint64_t address) const {
  const CodeRange* range = CodeAt(address);
  if (range == nullptr) return {};
  const std::uint64_t offset = range->fileOffset + (address - range->address);
  const std::uint64_t size = range->end - address;
  if (!FitsWithin(offset, size, bytes.size())) return {};
  return std::span<const std::uint8_t>(bytes).subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

std::span<const std::uint8_t> BinaryImage::BytesAt(std::uint64_t address, std::uint64_t size) const {
  const auto offset = model.FileOffsetOf(address);
  if (!offset || size == 0 || !FitsWithin(*offset, size, bytes.size())) return {};
  // Both ends must map to file offsets size-1 apart, which rejects spans whose last byte is
  // unmapped or lies in another segment's bytes; CheckedAdd rejects spans past the top of the
  // address space.
  const auto last = CheckedAdd(address, size - 1);
  if (!last || model.FileOffsetOf(*last) != *offset + (size - 1)) return {};
  return std::span<const std::uint8_t>(bytes).subspan(static_cast<std::size_t>(*offset),
                                                      static_cast<std::size_t>(size));
}

const std::string_view* BinaryImage::SlotName(std::uint64_t address) const {
  auto found = std::lower_bound(slots.begin(), slots.end(), address,
                                [](const NamedSlot& slot, std::uint64_t a) { return slot.address < a; });
  return found != slots.end() && found->address == address ? &found->name : nullptr;
}

const ImageSection* BinaryImage::SectionHolding(std::uint64_t address) const {
  auto after = std::upper_bound(sectionsByAddress_.begin(), sectionsByAddress_.end(), address,
                                [](std::uint64_t a, const ImageSection* s) { return a < s->virtualAddress; });
  // Sections may nest or overlap: look back over a few.
  for (int steps = 0; after != sectionsByAddress_.begin() && steps < 4; ++steps) {
    const ImageSection* section = *--after;
    // A section reaches over the larger of its virtual and file sizes: at 0x1000 with sizes 0x200
    // and 0x400 it holds 0x1000 to 0x13FF.
    if (address - section->virtualAddress < std::max(section->virtualSize, section->fileSize)) return section;
  }
  return nullptr;
}

void BinaryImage::Finish() {
  std::sort(code.begin(), code.end(), [](const CodeRange& a, const CodeRange& b) { return a.address < b.address; });
  // Overlapping code ranges (a hostile section table) are cut so that each
  // address has one.
  for (std::size_t i = 1; i < code.size(); ++i) {
    // Each range is cut at the next one's start: [0x1000,0x1800) followed by [0x1400,0x1600)
    // becomes [0x1000,0x1400), leaving 0x1600 to 0x17FF in no range.
    if (code[i].address < code[i - 1].end) code[i - 1].end = code[i].address;
  }
  std::erase_if(code, [](const CodeRange& range) { return range.end <= range.address; });
  std::sort(slots.begin(), slots.end(), [](const NamedSlot& a, const NamedSlot& b) { return a.address < b.address; });
  // One slot per address is kept; which of several equal-address slots survives is not fixed, as
  // the sort is not stable.
  slots.erase(std::unique(slots.begin(), slots.end(),
                          [](const NamedSlot& a, const NamedSlot& b) { return a.address == b.address; }),
              slots.end());
  std::sort(pointers.begin(), pointers.end());
  pointers.erase(std::unique(pointers.begin(), pointers.end()), pointers.end());
  sectionsByAddress_.clear();
  for (const ImageSection& section : model.Sections()) {
    // ELF sections at address 0 stay out of the address index, while every PE section goes in. The
    // index holds pointers to the model's sections, which must therefore stay in place.
    if (section.virtualAddress != 0 || format == ImageFormat::kPe) sectionsByAddress_.push_back(&section);
  }
  std::sort(sectionsByAddress_.begin(), sectionsByAddress_.end(),
            [](const ImageSection* a, const ImageSection* b) { return a->virtualAddress < b->virtualAddress; });
}

void BinaryImage::TakeBytes(ByteBuffer buffer) {
  buffer_ = std::move(buffer);
  bytes = buffer_;
}

void BinaryImage::TakeBytes(MappedFile mapping) {
  mapping_ = std::move(mapping);
  bytes = mapping_.Bytes();
}

namespace {

template <typename Bytes>
LoadedImage ReadImageFrom(Bytes bytes) {
  LoadedImage loaded;
  BinaryImage image;
  image.TakeBytes(std::move(bytes));
  bool supported = true;
  // The ELF reader runs only when the PE reader declines. A reader that accepts the file but
  // clears supported gives kUnsupportedMachine and no image.
  if (ReadPeImage(image, loaded.machineName, supported) || ReadElfImage(image, loaded.machineName, supported)) {
    if (!supported) {
      loaded.problem = ImageProblem::kUnsupportedMachine;
      return loaded;
    }
    image.Finish();
    loaded.image = std::move(image);
    return loaded;
  }
  loaded.problem = ImageProblem::kNotAnImage;
  return loaded;
}

}  // namespace

LoadedImage ReadBinaryImage(ByteBuffer bytes) { return ReadImageFrom(std::move(bytes)); }

LoadedImage LoadBinaryImage(const std::string& path, const std::string& faultLine) {
  Result<MappedFile, WholeFileProblem> file = MapWholeFile(path);
  if (!file) {
    LoadedImage loaded;
    loaded.problem = ImageProblem::kCannotOpen;
    return loaded;
  }
  // ExitOnFault is set with faultLine before any reader touches the mapped bytes.
  if (!faultLine.empty()) file->ExitOnFault(faultLine);
  return ReadImageFrom(std::move(*file));
}

}  // namespace varomby::functions
