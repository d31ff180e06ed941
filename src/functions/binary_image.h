#pragma once
// One build of a program as the function comparison reads it: the file's
// bytes, its image model, its code, and every table that tells where
// functions begin (symbols, exports, unwind tables, the entry point, TLS
// callbacks, init and fini arrays, relocations, PLT entries) and what an
// address names (import slots). Filled by the PE or ELF reader of this
// folder, immutable afterwards.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/code_mode.h"
#include "common/mapped_file.h"
#include "common/types.h"
#include "image/image_model.h"

namespace varomby::functions {

// Where a known function start came from; a smaller value is more trusted
// for its name and extent.
enum class StartSource : std::uint8_t {
  kSymbol,      // a function symbol with its size (ELF st_size, COFF)
  kExport,      // an exported name
  kPlt,         // a PLT entry, named NAME@plt
  kUnwind,      // a .pdata entry or an .eh_frame FDE: an exact range
  kEntry,       // the entry point, a TLS callback, an init/fini array entry
  kRelocation,  // a pointer in the image's data, found through a relocation
};

struct KnownStart {
  std::uint64_t address = 0;
  std::uint64_t size = 0;  // 0 where the source gives no extent
  std::string_view name;   // "" where the source gives none; lives as long as the image
  StartSource source = StartSource::kSymbol;
  // An unwind entry that continues another function's (a chained .pdata
  // entry): a fragment of the function that starts at `parent`.
  std::optional<std::uint64_t> parent;
  // An FDE whose first rules describe a frame already set up (registers
  // saved, the CFA moved): a part of a function entered by a jump, such
  // as GCC's .cold parts, not a function's entry.
  bool entersMidFrame = false;
};

// A stretch of code with file bytes behind it.
struct CodeRange {
  std::uint64_t address = 0;
  std::uint64_t end = 0;  // exclusive
  std::uint64_t fileOffset = 0;
};

// A named slot that code reads an address from: a PE import address table
// entry, an ELF GOT entry filled by a symbol's relocation.
struct NamedSlot {
  std::uint64_t address = 0;
  std::string_view name;  // lives as long as the image
};

class BinaryImage {
 public:
  ImageFormat format = ImageFormat::kNone;
  CodeMode mode = CodeMode::kBits64;
  std::span<const std::uint8_t> bytes;  // the whole file, held by the image
  ImageModel model;                     // sections and the file-to-address mappings
  std::vector<CodeRange> code;
  std::vector<KnownStart> starts;
  // Addresses that pointers in the image's data hold (relocation targets,
  // init arrays without relocations), any of which may be a function.
  std::vector<std::uint64_t> pointers;
  std::vector<NamedSlot> slots;  // sorted by address
  // i386 position-independent code: the address its PC thunks compute
  // (.got.plt, else .got); nothing elsewhere.
  std::optional<std::uint64_t> globalOffsetTable;

  // The code range that holds `address`, or null.
  const CodeRange* CodeAt(std::uint64_t address) const;
  // The file bytes from `address` to the end of its code range; empty outside code.
  std::span<const std::uint8_t> CodeBytes(std::uint64_t address) const;
  // The file bytes of the `size` bytes at `address`; empty unless the file
  // holds all of them at consecutive offsets.
  std::span<const std::uint8_t> BytesAt(std::uint64_t address, std::uint64_t size) const;
  // The name of the import slot at `address`, or null.
  const std::string_view* SlotName(std::uint64_t address) const;
  // A name the file does not hold as it is (`memcpy@plt`), kept with the
  // image; names that the file holds are views of its bytes.
  std::string_view Keep(std::string name) { return keptNames_.emplace_back(std::move(name)); }
  // The loaded section that holds `address`, or null.
  const ImageSection* SectionHolding(std::uint64_t address) const;

  // Sorts the tables; the readers call it once they are done.
  void Finish();

  // Holds the file's bytes and shows them as `bytes`.
  void TakeBytes(ByteBuffer buffer);
  void TakeBytes(MappedFile mapping);
  // Says that `part` of `bytes` is not needed for now: a mapped file's
  // pages under it leave memory until they are read again.
  void ReleaseBytes(std::span<const std::uint8_t> part) const { mapping_.Release(part); }
  void ReleaseBytes() const { ReleaseBytes(bytes); }

 private:
  ByteBuffer buffer_;
  MappedFile mapping_;
  std::vector<const ImageSection*> sectionsByAddress_;
  std::deque<std::string> keptNames_;  // stays in place as it grows and when the image moves
};

// What went wrong opening a build.
enum class ImageProblem { kNone, kCannotOpen, kNotAnImage, kUnsupportedMachine };

struct LoadedImage {
  std::optional<BinaryImage> image;
  ImageProblem problem = ImageProblem::kNone;
  std::string machineName;  // for UnsupportedMachine and for the pair check
};

// Reads the file at `path` whole and its tables. A non-empty `faultLine`
// is what the process says before it ends with status 2 when the file is
// cut short while it is read (see MappedFile::ExitOnFault).
LoadedImage LoadBinaryImage(const std::string& path, const std::string& faultLine = {});
// The same over bytes already in memory (taken over).
LoadedImage ReadBinaryImage(ByteBuffer bytes);

// The readers of each format, for ReadBinaryImage: they fill `image`
// (whose bytes are set) and return false when the bytes are not of their format.
bool ReadPeImage(BinaryImage& image, std::string& machineName, bool& supported);
bool ReadElfImage(BinaryImage& image, std::string& machineName, bool& supported);

// The FDEs of an .eh_frame section: the [start, start + size) of each
// function it describes. `section` holds the section's bytes, which lie at
// `sectionAddress`; pointers are `pointerSize` bytes wide. Bounded by the
// section's size.
struct UnwindRange {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  bool entersMidFrame = false;  // see KnownStart
};
std::vector<UnwindRange> ReadEhFrame(std::span<const std::uint8_t> section, std::uint64_t sectionAddress,
                                     unsigned pointerSize);

}  // namespace varomby::functions
