/*
 * Builds the lookup tables of TargetNames from a file's names, import slots and relocation sites,
 * and names what one instruction refers to. The constructor sorts all three lists by address and
 * indexes the sized names. Suffix decodes the instruction, names its direct branch target through
 * NameOf, and passes each recorded number through Relocated and ValueName, which try import slots,
 * then strings, then names. Shown applies demangling to every name handed out.
 */
#include "disasm/target_names.h"

#include <algorithm>
#include <array>

#include "common/c_escape.h"
#include "common/demangle.h"
#include "common/hex_digits.h"

namespace varomby {
namespace {

// A string is shown up to this many characters, then `...`.
constexpr std::size_t kMaxStringCharacters = 40;
// A shorter run of printable bytes is no string.
constexpr std::size_t kMinStringCharacters = 4;
// How far sized names may nest around an address and still be found.
constexpr int kMaxNestedNames = 4;

bool IsStringCharacter(std::uint8_t byte) {
  // Printable ASCII plus tab, newline and carriage return.
  return (byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\n' || byte == '\r';
}

bool ByAddress(const NamedRange& a, const NamedRange& b) { return a.address < b.address; }

}  // namespace

void AddSymbols(std::span<const ImageSymbol> symbols, TargetNameParts& parts) {
  for (const ImageSymbol& symbol : symbols) {
    // The exception table's functions are named by their address alone:
    // nothing a reader learns from.
    const bool addressOnly = symbol.name.size() > 4 && symbol.name.starts_with("sub_") &&
                             std::string_view(symbol.name).substr(4) == HexNumber(symbol.address);
    if (!addressOnly) parts.names.push_back({symbol.address, symbol.size, symbol.name});
  }
}

void AddReferences(ImageReferences references, bool elf, TargetNameParts& parts) {
  for (ImageSlot& slot : references.importSlots) {
    parts.importSlots.push_back({slot.address, 0, elf ? slot.name + "@got" : std::move(slot.name)});
  }
  parts.relocationSites = std::move(references.relocationSites);
}

TargetNames::TargetNames(TargetNameParts parts, bool demangle)
    : parts_(std::move(parts)), demangle_(demangle), decoder_(parts_.mode) {
  // A stable sort keeps the given order among names at one address, so lower_bound reaches the
  // first one given.
  std::stable_sort(parts_.names.begin(), parts_.names.end(), ByAddress);
  std::stable_sort(parts_.importSlots.begin(), parts_.importSlots.end(), ByAddress);
  std::sort(parts_.relocationSites.begin(), parts_.relocationSites.end(),
            [](const RelocationSite& a, const RelocationSite& b) { return a.address < b.address; });
  for (std::size_t i = 0; i < parts_.names.size(); ++i) {
    // Because the names are already sorted, sized_ also ends up ordered by address.
    if (parts_.names[i].size != 0) sized_.push_back(i);
  }
}

std::string TargetNames::Shown(std::string_view name) const {
  return demangle_ ? DemangledName(name) : std::string(name);
}

std::optional<std::string> TargetNames::NameOf(std::uint64_t address) const {
  const auto& names = parts_.names;
  const auto exact = std::lower_bound(names.begin(), names.end(), NamedRange{address, 0, {}}, ByAddress);
  if (exact != names.end() && exact->address == address) return Shown(exact->name);
  // The upper bound is the first sized name starting after `address`. Stepping back checks at most
  // four sized names that start at or before it. Name 0x1000 size 0x40 with address 0x1010 gives
  // the name, "+", and ListingNumber(0x10).
  auto after = std::upper_bound(sized_.begin(), sized_.end(), address,
                                [&](std::uint64_t a, std::size_t i) { return a < names[i].address; });
  for (int steps = 0; after != sized_.begin() && steps < kMaxNestedNames; ++steps) {
    const NamedRange& name = names[*--after];
    if (address - name.address < name.size) return Shown(name.name) + "+" + ListingNumber(address - name.address);
  }
  return std::nullopt;
}

std::optional<std::string> TargetNames::SlotAt(std::uint64_t address) const {
  const auto& slots = parts_.importSlots;
  const auto at = std::lower_bound(slots.begin(), slots.end(), NamedRange{address, 0, {}}, ByAddress);
  if (at == slots.end() || at->address != address) return std::nullopt;
  return Shown(at->name);
}

std::optional<std::string> TargetNames::StringAt(std::uint64_t address) const {
  // No string is looked for without a reader or inside code.
  if (!parts_.read || parts_.code.Holds(address)) return std::nullopt;
  // Eight extra bytes let a run longer than the 40 shown characters be told apart from one that
  // ends within them.
  std::array<std::uint8_t, kMaxStringCharacters + 8> bytes{};
  const std::size_t read = std::min(parts_.read(address, bytes), bytes.size());
  std::size_t length = 0;
  while (length < read && IsStringCharacter(bytes[length])) ++length;
  const bool cut = length > kMaxStringCharacters;
  // A string ends at its NUL, unless it runs on past what is shown.
  if (length < kMinStringCharacters || (!cut && (length == read || bytes[length] != 0))) return std::nullopt;
  std::string text = "\"";
  AppendCEscaped(std::string_view(reinterpret_cast<const char*>(bytes.data()), std::min(length, kMaxStringCharacters)),
                 text);
  if (cut) text += "...";
  text += '"';
  return text;
}

bool TargetNames::Relocated(std::span<const std::uint8_t> bytes, std::uint64_t address, std::uint64_t value) const {
  const auto& sites = parts_.relocationSites;
  auto at = std::lower_bound(sites.begin(), sites.end(), address,
                             [](const RelocationSite& site, std::uint64_t a) { return site.address < a; });
  // Only sites starting inside the instruction's bytes are checked; sorting keeps at->address at
  // or above `address`.
  for (; at != sites.end() && at->address - address < bytes.size(); ++at) {
    const std::uint64_t offset = at->address - address;
    if (at->width > bytes.size() - offset) continue;
    std::uint64_t word = 0;
    // The site's bytes are read little-endian: width 4 over 00 10 40 00 gives 0x401000, which
    // matches value 0x401000.
    for (std::uint8_t i = 0; i < at->width; ++i) word |= std::uint64_t{bytes[offset + i]} << (8 * i);
    const std::uint64_t mask = at->width >= 8 ? UINT64_MAX : (std::uint64_t{1} << (8 * at->width)) - 1;
    if (word == (value & mask)) return true;
  }
  return false;
}

// A memory operand at an absolute address names its slot or symbol; an
// address taken (lea, a relocated immediate) may point to a string. Other
// numbers are addresses only where a relocation says so, or, for an
// immediate, where they equal a name's own address.
std::optional<std::string> TargetNames::ValueName(const InstructionValue& value, bool relocated) const {
  const bool address = value.kind == ValueKind::kRipRelative || value.kind == ValueKind::kAbsoluteMemory || relocated;
  if (!address) {
    // A number that is not an address is named only when it is a non-zero immediate equal to a
    // name's start, with no `+` offset form.
    if (value.kind != ValueKind::kImmediate || value.value == 0) return std::nullopt;
    const auto& names = parts_.names;
    const auto at = std::lower_bound(names.begin(), names.end(), NamedRange{value.value, 0, {}}, ByAddress);
    if (at == names.end() || at->address != value.value) return std::nullopt;
    return Shown(at->name);
  }
  // The lookups run in a fixed order: an import slot first, then a string (only for a taken
  // address), then NameOf.
  if (auto slot = SlotAt(value.value)) return slot;
  const bool taken = value.isLoadedAddress || value.kind == ValueKind::kImmediate;
  if (taken) {
    if (auto text = StringAt(value.value)) return text;
  }
  return NameOf(value.value);
}

std::string TargetNames::Suffix(std::span<const std::uint8_t> bytes, std::uint64_t address) const {
  InstructionFacts facts;
  if (decoder_.Decode(bytes, address, facts) <= 0) return {};
  std::string suffix;
  const auto add = [&suffix](const std::optional<std::string>& name) {
    if (!name) return;
    suffix += " <";
    suffix += *name;
    suffix += '>';
  };
  // Indirect flows carry no branch target, so only direct ones are named.
  if (facts.flow == FlowKind::kCall || facts.flow == FlowKind::kJump || facts.flow == FlowKind::kConditionalJump) {
    add(NameOf(facts.branchTarget));
  }
  for (std::uint8_t v = 0; v < facts.valueCount; ++v) {
    const InstructionValue& value = facts.values[v];
    // Rip-relative and absolute memory numbers are always addresses. Immediates and displacements
    // count only when a relocation site within this instruction's own bytes holds them.
    const bool relocated = (value.kind == ValueKind::kImmediate || value.kind == ValueKind::kBaseDisplacement) &&
                           Relocated(bytes.first(facts.length), address, value.value);
    add(ValueName(value, relocated));
  }
  return suffix;
}

}  // namespace varomby
