#include "image/image_model.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "common/byte_reader.h"
#include "common/hex_digits.h"

namespace varomby {
namespace {

// The end of [start, start + size), held at the top of the 64-bit range
// when a hostile size would carry past it.
std::uint64_t SaturatedEnd(std::uint64_t start, std::uint64_t size) {
  return size > UINT64_MAX - start ? UINT64_MAX : start + size;
}

using Piece = ImageRange;

// Cuts ranges given in priority order into pieces that do not overlap,
// sorted by start: the first range that holds a point keeps it. Each range
// merges the covered stretches it meets into one, so the whole costs
// O(n log n) however the ranges nest or overlap.
class FirstWins {
 public:
  // Room for the pieces of `ranges` ranges, each of which adds at most one
  // piece more than the stretches it merges: reserved at once, touched only
  // as filled.
  explicit FirstWins(std::size_t ranges) { pieces_.reserve(2 * ranges + 1); }

  void Add(std::uint64_t start, std::uint64_t end, std::size_t owner) {
    if (start >= end) return;
    auto it = covered_.upper_bound(start);
    if (it != covered_.begin() && std::prev(it)->second >= start) --it;
    std::uint64_t cursor = start;
    std::uint64_t mergedStart = start;
    std::uint64_t mergedEnd = end;
    while (it != covered_.end() && it->first <= end) {
      if (it->first > cursor) pieces_.push_back({cursor, it->first, owner});
      cursor = std::max(cursor, it->second);
      mergedStart = std::min(mergedStart, it->first);
      mergedEnd = std::max(mergedEnd, it->second);
      it = covered_.erase(it);
    }
    if (cursor < end) pieces_.push_back({cursor, end, owner});
    covered_.emplace(mergedStart, mergedEnd);
  }

  // The pieces as a table for searches.
  template <typename Table>
  Table Take() {
    std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });
    Table table;
    table.starts.reserve(pieces_.size());
    for (const Piece& piece : pieces_) table.starts.push_back(piece.start);
    table.pieces = std::move(pieces_);
    return table;
  }

 private:
  std::map<std::uint64_t, std::uint64_t> covered_;  // merged [start, end) stretches
  std::vector<Piece> pieces_;
};

// Sorts the symbols by address, then rank, those equal in both kept in the
// reader's order; through an order of indices, so that no second copy of the
// table is made.
void SortSymbols(std::vector<ImageSymbol>& symbols) {
  std::vector<std::size_t> order(symbols.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const ImageSymbol& x = symbols[a];
    const ImageSymbol& y = symbols[b];
    if (x.address != y.address) return x.address < y.address;
    return x.rank != y.rank ? x.rank < y.rank : a < b;
  });
  // Moves each symbol to its place, one cycle of the order at a time:
  // order[i] is the index of the symbol that belongs at i.
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    ImageSymbol held = std::move(symbols[i]);
    std::size_t at = i;
    while (order[at] != i) {
      const std::size_t from = order[at];
      symbols[at] = std::move(symbols[from]);
      order[at] = at;
      at = from;
    }
    symbols[at] = std::move(held);
    order[at] = at;
  }
}

// How many of the sorted `starts` lie at or before `point`. `hint`, the
// answer for the caller's last point, and the next count are tried first:
// for points in increasing order one of them is most often right.
std::size_t CountAtOrBefore(const std::vector<std::uint64_t>& starts, std::uint64_t point, std::size_t& hint) {
  const auto right = [&](std::size_t count) {
    return (count == 0 || starts[count - 1] <= point) && (count == starts.size() || point < starts[count]);
  };
  if (hint <= starts.size() && right(hint)) return hint;
  if (hint < starts.size() && right(hint + 1)) return ++hint;
  hint = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), point) - starts.begin());
  return hint;
}

}  // namespace

const ImageRange* ImageModel::PieceTable::Holding(std::uint64_t point, std::size_t& hint) const {
  const std::size_t count = CountAtOrBefore(starts, point, hint);
  if (count == 0) return nullptr;
  const Piece& piece = pieces[count - 1];
  return point < piece.end ? &piece : nullptr;
}

std::string ListingNumber(std::uint64_t value) {
  std::array<char, 20> text;
  return std::string(MasmHex(value, text));
}

std::optional<std::uint64_t> ImageModel::VirtualAddressOf(std::uint64_t offset) const {
  std::size_t hint = 0;
  return VirtualAddressOf(offset, hint);
}

std::optional<std::uint64_t> ImageModel::VirtualAddressOf(std::uint64_t offset, std::size_t& hint) const {
  const Piece* piece = mappingPieces_.Holding(offset, hint);
  if (piece == nullptr) return std::nullopt;
  const AddressMapping& mapping = mappings_[piece->owner];
  if (!mapping.hasAddress) return std::nullopt;
  return CheckedAdd(mapping.virtualAddress, offset - mapping.fileOffset);
}

std::optional<std::uint64_t> ImageModel::FileOffsetOf(std::uint64_t address) const {
  const Piece* piece = addressPieces_.Holding(address);
  // Ranges end past their last address, so the last address of the space is
  // held by the piece that runs up to it.
  if (piece == nullptr && address == UINT64_MAX) {
    piece = addressPieces_.Holding(address - 1);
    if (piece != nullptr && piece->end != UINT64_MAX) piece = nullptr;
  }
  if (piece == nullptr) return std::nullopt;
  const AddressMapping& mapping = mappings_[piece->owner];
  return mapping.fileOffset + (address - mapping.virtualAddress);
}

const ImageSection* ImageModel::SectionAt(std::uint64_t offset) const {
  Hints hints;
  return SectionAt(offset, hints);
}

const ImageSection* ImageModel::SectionAt(std::uint64_t offset, Hints& hints) const {
  const Piece* piece = sectionPieces_.Holding(offset, hints.section);
  return piece != nullptr ? &sections_[piece->owner] : nullptr;
}

std::optional<std::uint64_t> ImageModel::SymbolKey(std::uint64_t offset, std::size_t& hint) const {
  if (mappings_.empty()) return offset;  // names of an image without addresses are file offsets
  return VirtualAddressOf(offset, hint);
}

std::string ImageModel::SymbolAt(std::uint64_t offset) const {
  const auto place = SymbolPlaceAt(offset);
  if (!place) return "";
  std::string text(place->name);
  if (place->distance != 0) text.append("+").append(ListingNumber(place->distance));
  return text;
}

std::optional<ImageModel::SymbolPlace> ImageModel::SymbolPlaceAt(std::uint64_t offset) const {
  Hints hints;
  return SymbolPlaceAt(offset, hints);
}

std::optional<ImageModel::SymbolPlace> ImageModel::SymbolPlaceAt(std::uint64_t offset, Hints& hints) const {
  const auto key = SymbolKey(offset, hints.mapping);
  if (!key) return std::nullopt;
  // An enclosing function that covers the byte names it, whatever starts nearer.
  if (const Piece* function = enclosingPieces_.Holding(*key, hints.function)) {
    const ImageSymbol& name = symbols_[function->owner];
    return SymbolPlace{name.name, *key - name.address};
  }
  const ImageSection* section = SectionAt(offset, hints);
  if (section == nullptr) return std::nullopt;
  const std::uint64_t sectionStart = mappings_.empty() ? section->fileOffset : section->virtualAddress;
  const std::size_t names = CountAtOrBefore(nameStarts_, *key, hints.name);
  if (names == 0) return std::nullopt;
  const ImageSymbol& best = symbols_[bestNames_[names - 1]];
  if (best.address < sectionStart) return std::nullopt;  // the nearest name lies in another section
  const std::uint64_t distance = *key - best.address;
  if (best.size != 0 && distance >= best.size && sizedNamesEndAtTheirSize_) return std::nullopt;
  return SymbolPlace{best.name, distance};
}

const std::string& ImageModel::FieldAt(std::uint64_t offset) const {
  Hints hints;
  return FieldAt(offset, hints);
}

const std::string& ImageModel::FieldAt(std::uint64_t offset, Hints& hints) const {
  static const std::string kNone;
  const HeaderRecord* record = RecordAt(offset, hints);
  return record != nullptr ? record->name : kNone;
}

const HeaderRecord* ImageModel::RecordAt(std::uint64_t offset) const {
  Hints hints;
  return RecordAt(offset, hints);
}

const HeaderRecord* ImageModel::RecordAt(std::uint64_t offset, Hints& hints) const {
  const Piece* piece = recordPieces_.Holding(offset, hints.record);
  return piece != nullptr ? &records_[piece->owner] : nullptr;
}

ImageModel MakeImageModel(ImageModelParts parts) {
  ImageModel model;
  model.format_ = parts.format;
  model.codeMode_ = parts.codeMode;
  model.sizedNamesEndAtTheirSize_ = parts.sizedNamesEndAtTheirSize;
  model.bigEndian_ = parts.bigEndian;
  model.imageBase_ = parts.imageBase;

  model.mappings_ = std::move(parts.mappings);
  FirstWins byOffset(model.mappings_.size());
  for (std::size_t i = 0; i < model.mappings_.size(); ++i) {
    const AddressMapping& m = model.mappings_[i];
    byOffset.Add(m.fileOffset, SaturatedEnd(m.fileOffset, m.fileSize), i);
  }
  model.mappingPieces_ = byOffset.Take<ImageModel::PieceTable>();
  // Addresses back to file offsets: of the bytes loaded at one address, the
  // one at the lowest file offset answers.
  FirstWins byAddress(model.mappingPieces_.pieces.size());
  for (const Piece& piece : model.mappingPieces_.pieces) {
    const AddressMapping& m = model.mappings_[piece.owner];
    if (!m.hasAddress) continue;
    const auto start = CheckedAdd(m.virtualAddress, piece.start - m.fileOffset);
    if (start) byAddress.Add(*start, SaturatedEnd(*start, piece.end - piece.start), piece.owner);
  }
  model.addressPieces_ = byAddress.Take<ImageModel::PieceTable>();

  model.sections_ = std::move(parts.sections);
  FirstWins sectionsByOffset(model.sections_.size());
  for (std::size_t i = 0; i < model.sections_.size(); ++i) {
    const ImageSection& s = model.sections_[i];
    sectionsByOffset.Add(s.fileOffset, SaturatedEnd(s.fileOffset, s.fileSize), i);
  }
  model.sectionPieces_ = sectionsByOffset.Take<ImageModel::PieceTable>();

  // By address, then rank: the first name at an address is its best one.
  model.symbols_ = std::move(parts.symbols);
  SortSymbols(model.symbols_);
  model.nameStarts_.reserve(model.symbols_.size());
  model.bestNames_.reserve(model.symbols_.size());
  for (std::size_t i = 0; i < model.symbols_.size(); ++i) {
    const std::uint64_t address = model.symbols_[i].address;
    if (!model.nameStarts_.empty() && model.nameStarts_.back() == address) continue;
    model.nameStarts_.push_back(address);
    model.bestNames_.push_back(i);
  }
  // The innermost (latest starting) function holds a byte: taken from the
  // last start down, the first that covers a byte keeps it.
  FirstWins functions(model.symbols_.size());
  for (std::size_t i = model.symbols_.size(); i-- > 0;) {
    const ImageSymbol& s = model.symbols_[i];
    if (s.enclosing) functions.Add(s.address, SaturatedEnd(s.address, s.size), i);
  }
  model.enclosingPieces_ = functions.Take<ImageModel::PieceTable>();
  // A function is named by the best name at its start.
  for (Piece& piece : model.enclosingPieces_.pieces) {
    const std::uint64_t start = model.symbols_[piece.owner].address;
    const auto at = std::lower_bound(model.nameStarts_.begin(), model.nameStarts_.end(), start);
    piece.owner = model.bestNames_[static_cast<std::size_t>(at - model.nameStarts_.begin())];
  }

  // The smallest record is the most specific: taken smallest first, it keeps
  // every byte it holds; records of one size keep the reader's order.
  model.records_ = std::move(parts.records);
  std::vector<std::size_t> bySize(model.records_.size());
  for (std::size_t i = 0; i < bySize.size(); ++i) bySize[i] = i;
  std::sort(bySize.begin(), bySize.end(), [&](std::size_t a, std::size_t b) {
    const std::uint64_t x = model.records_[a].size;
    const std::uint64_t y = model.records_[b].size;
    return x != y ? x < y : a < b;
  });
  FirstWins records(model.records_.size());
  for (std::size_t i : bySize) {
    const HeaderRecord& r = model.records_[i];
    records.Add(r.fileOffset, SaturatedEnd(r.fileOffset, r.size), i);
  }
  model.recordPieces_ = records.Take<ImageModel::PieceTable>();

  model.codeStarts_ = std::move(parts.codeStarts);
  std::sort(model.codeStarts_.begin(), model.codeStarts_.end());
  model.codeStarts_.erase(std::unique(model.codeStarts_.begin(), model.codeStarts_.end()), model.codeStarts_.end());
  return model;
}

const ImageSlot* ImageReferences::SlotAt(std::uint64_t address) const {
  const auto at = std::lower_bound(importSlots.begin(), importSlots.end(), address,
                                   [](const ImageSlot& slot, std::uint64_t a) { return slot.address < a; });
  return at != importSlots.end() && at->address == address ? &*at : nullptr;
}

std::span<const RelocationSite> ImageReferences::SitesWithin(std::uint64_t address, std::uint64_t size) const {
  const auto byAddress = [](const RelocationSite& site, std::uint64_t a) { return site.address < a; };
  const auto first = std::lower_bound(relocationSites.begin(), relocationSites.end(), address, byAddress);
  auto last = first;
  while (last != relocationSites.end() && last->address - address < size) ++last;
  return {first, last};
}

void ImageReferences::Sort() {
  std::stable_sort(importSlots.begin(), importSlots.end(),
                   [](const ImageSlot& a, const ImageSlot& b) { return a.address < b.address; });
  importSlots.erase(std::unique(importSlots.begin(), importSlots.end(),
                                [](const ImageSlot& a, const ImageSlot& b) { return a.address == b.address; }),
                    importSlots.end());
  std::stable_sort(relocationSites.begin(), relocationSites.end(),
                   [](const RelocationSite& a, const RelocationSite& b) { return a.address < b.address; });
  relocationSites.erase(
      std::unique(relocationSites.begin(), relocationSites.end(),
                  [](const RelocationSite& a, const RelocationSite& b) { return a.address == b.address; }),
      relocationSites.end());
}

}  // namespace varomby
