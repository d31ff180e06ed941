#pragma once
// The names of the addresses an instruction refers to, for the texts of
// listings: ` <NAME>` after a direct call or jump to a named address, a
// memory operand of a named slot or symbol, or an address taken (`lea`, an
// immediate) of a printable string, objdump style. Names come only from the
// file's own tables (symbols, exports, imports, PLT entries), never from a
// guess; an address inside a sized name is that name plus the distance.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/code_mode.h"
#include "common/range_set.h"
#include "disasm/instruction_facts.h"
#include "image/image_model.h"

namespace varomby {

// A name for the `size` bytes from `address` (0: the address alone).
struct NamedRange {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::string name;
};

// What a file gives to name its addresses, in any order.
struct TargetNameParts {
  CodeMode mode = CodeMode::kBits32;
  // Symbols, exports and PLT entries; of names at one address the first given wins.
  std::vector<NamedRange> names;
  // Import slots by their shown names (`KERNEL32.dll!GetProcAddress`, `memcpy@got`).
  std::vector<NamedRange> importSlots;
  // Where absolute addresses lie in code (see ImageReferences).
  std::vector<RelocationSite> relocationSites;
  // The file's code: no string is looked for there.
  RangeSet code;
  // Reads the bytes loaded at an address into `out`, as many as lie
  // together in the file from there; how many it read.
  std::function<std::size_t(std::uint64_t address, std::span<std::uint8_t> out)> read;
};

// Adds a model's names (sorted as ImageModel::Symbols gives them), but for
// those made of their address alone (`sub_180001000`).
void AddSymbols(std::span<const ImageSymbol> symbols, TargetNameParts& parts);

// Adds a file's import slots (an ELF file's named `NAME@got`) and its
// relocation sites to `parts`.
void AddReferences(ImageReferences references, bool elf, TargetNameParts& parts);

class TargetNames {
 public:
  // `demangle` shows Itanium C++ names demangled.
  TargetNames(TargetNameParts parts, bool demangle);

  // ` <NAME>` (one per named operand) for the instruction `bytes` at
  // `address`, or "" when it names nothing.
  std::string Suffix(std::span<const std::uint8_t> bytes, std::uint64_t address) const;

  // `NAME` or `NAME+1Fh` for `address`: a name that starts there, else a
  // sized name that holds it; nothing otherwise.
  std::optional<std::string> NameOf(std::uint64_t address) const;
  // `"text"` for a printable string (4 characters or more) at `address`,
  // escaped as in C and cut after 40 characters with `...`.
  std::optional<std::string> StringAt(std::uint64_t address) const;

 private:
  std::optional<std::string> SlotAt(std::uint64_t address) const;
  std::string Shown(std::string_view name) const;

  // Whether the value `value` of the instruction `bytes` at `address` is
  // the word that one of its relocation sites holds.
  bool Relocated(std::span<const std::uint8_t> bytes, std::uint64_t address, std::uint64_t value) const;
  // The name or string of one of an instruction's values, if it has one.
  std::optional<std::string> ValueName(const InstructionValue& value, bool relocated) const;

  TargetNameParts parts_;
  bool demangle_;
  std::vector<std::size_t> sized_;  // the sized names' indexes in parts_.names, by address
  InstructionFactsDecoder decoder_;
};

}  // namespace varomby
