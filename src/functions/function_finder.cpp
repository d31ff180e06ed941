#include "functions/function_finder.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "disasm/instruction_facts.h"

namespace varomby::functions {
namespace {

// A function's descent decodes at most this many instructions; a hostile
// image cannot make one walk run longer.
constexpr std::size_t kMaxDescentInstructions = 1u << 20;
// Immediates below this are numbers, not addresses.
constexpr std::uint64_t kSmallestAddress = 0x10000;
// A string operand is named by at most this many of its bytes.
constexpr std::size_t kMaxStringToken = 96;
constexpr std::size_t kMinStringToken = 4;

std::uint64_t Mix64(std::uint64_t hash, std::uint64_t value) {
  hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
  hash *= 0xBF58476D1CE4E5B9ull;
  return hash ^ (hash >> 31);
}

std::uint64_t HashText(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : text) hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001B3ull;
  return hash;
}

// Tokens of the normalised body that are not instructions' own.
enum Token : std::uint64_t {
  kCalleeToken = 0xC0FFEE01,
  kOutsideToken,
  kCodeToken,
  kDataToken,
  kPicBaseToken,
  kFragmentToken,
};

struct Candidate {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::string name;
  StartSource source = StartSource::Relocation;
  std::optional<std::uint64_t> parent;
  bool called = false;   // the target of a direct call
  bool pointed = false;  // a code pointer, a relocation target, a table entry
  bool gap = false;      // found in code between functions
  bool unwind = false;   // an unwind entry starts here
};

// Ranges that unwind entries and sized symbols give: a pointer or a call
// into one of them, not at its start, is no function start.
class KnownRanges {
 public:
  void Add(std::uint64_t start, std::uint64_t size) {
    if (size != 0) ranges_.push_back({start, start + size});
  }
  void Finish() {
    std::sort(ranges_.begin(), ranges_.end(), [](const CodeSpan& a, const CodeSpan& b) { return a.start < b.start; });
  }
  bool Inside(std::uint64_t address) const {
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                  [](std::uint64_t a, const CodeSpan& s) { return a < s.start; });
    for (int steps = 0; after != ranges_.begin() && steps < 4; ++steps) {
      const CodeSpan& span = *--after;
      if (address > span.start && address < span.end) return true;
    }
    return false;
  }

 private:
  std::vector<CodeSpan> ranges_;
};

bool BetterName(const Candidate& current, StartSource source, const std::string& name) {
  if (name.empty()) return false;
  if (current.name.empty()) return true;
  if (source != current.source) return source < current.source;
  // Among equals, a name that is no reserved label (`__end__`), then one
  // without a compiler suffix, then the shorter, then the smaller.
  const bool reserved = name.starts_with("__");
  const bool currentReserved = current.name.starts_with("__");
  if (reserved != currentReserved) return !reserved;
  const bool dotted = name.find('.') != std::string::npos;
  const bool currentDotted = current.name.find('.') != std::string::npos;
  if (dotted != currentDotted) return !dotted;
  if (name.size() != current.name.size()) return name.size() < current.name.size();
  return name < current.name;
}

// The name of the function a GCC `.cold` part belongs to, or "".
std::string_view ColdParent(std::string_view name) {
  const std::size_t cold = name.find(".cold");
  return cold == std::string_view::npos || cold == 0 ? std::string_view() : name.substr(0, cold);
}

class Finder {
 public:
  explicit Finder(const BinaryImage& image) : image_(image), decoder_(image.mode) {}

  std::vector<FoundFunction> Run() {
    CollectTableStarts();
    SweepCode();
    MergeCandidates();
    ComputeExtents();
    JoinFragments();
    NormaliseBodies();
    return std::move(functions_);
  }

 private:
  // Decodes the instruction at `address` of the code; 0 where none is.
  int DecodeAt(std::uint64_t address, InstructionFacts& facts) const {
    const auto bytes = image_.CodeBytes(address);
    return bytes.empty() ? 0 : decoder_.Decode(bytes.first(std::min<std::size_t>(bytes.size(), 15)), address, facts);
  }

  void AddCandidate(Candidate candidate) {
    if (image_.CodeAt(candidate.address) == nullptr) return;
    candidates_.push_back(std::move(candidate));
  }

  void CollectTableStarts() {
    for (const KnownStart& start : image_.starts) {
      if (start.source == StartSource::Unwind || (start.source == StartSource::Symbol && start.size != 0)) {
        ranges_.Add(start.address, start.size);
      }
      Candidate candidate;
      candidate.address = start.address;
      candidate.size = start.source == StartSource::Unwind || start.source == StartSource::Symbol ? start.size : 0;
      candidate.name = start.name;
      candidate.source = start.source;
      candidate.parent = start.parent;
      candidate.unwind = start.source == StartSource::Unwind;
      candidate.pointed = start.source == StartSource::Entry;
      AddCandidate(std::move(candidate));
    }
    ranges_.Finish();
    for (const KnownStart& start : image_.starts) {
      if (start.source == StartSource::Unwind) unwindStarts_.push_back(start.address);
    }
    Compact(unwindStarts_);
    for (const std::uint64_t pointer : image_.pointers) {
      if (ranges_.Inside(pointer)) continue;
      Candidate candidate;
      candidate.address = pointer;
      candidate.pointed = true;
      AddCandidate(std::move(candidate));
    }
  }

  // One linear pass over the code: the targets of direct calls and the
  // code addresses that instructions load, and the direct jumps that leave
  // for an unwind entry's start (a fragment's parent jumps there).
  void SweepCode() {
    for (const CodeRange& range : image_.code) {
      std::uint64_t address = range.address;
      while (address < range.end) {
        InstructionFacts facts;
        const int length = DecodeAt(address, facts);
        if (length <= 0) {
          ++address;
          continue;
        }
        const std::uint64_t next = address + static_cast<std::uint64_t>(length);
        if (facts.flow == FlowKind::Call && facts.branchTarget != next && !ranges_.Inside(facts.branchTarget)) {
          Note(called_, facts.branchTarget);
        } else if ((facts.flow == FlowKind::Jump || facts.flow == FlowKind::ConditionalJump) &&
                   std::binary_search(unwindStarts_.begin(), unwindStarts_.end(), facts.branchTarget)) {
          jumps_.push_back({address, facts.branchTarget});
        }
        for (std::uint8_t i = 0; i < facts.valueCount; ++i) {
          const InstructionValue& value = facts.values[i];
          const bool loadsAddress = (value.kind == ValueKind::RipRelative && value.isLoadedAddress) ||
                                    (value.kind == ValueKind::Immediate && value.value >= kSmallestAddress);
          if (!loadsAddress || ranges_.Inside(value.value) || image_.CodeAt(value.value) == nullptr) continue;
          Note(pointed_, value.value);
        }
        address = next;
      }
    }
    for (const bool called : {true, false}) {
      std::vector<std::uint64_t>& targets = called ? called_ : pointed_;
      Compact(targets);
      for (const std::uint64_t target : targets) {
        Candidate candidate;
        candidate.address = target;
        candidate.called = called;
        candidate.pointed = !called;
        AddCandidate(std::move(candidate));
      }
      targets = {};
    }
  }

  // Adds `address` to a list kept short by folding its repetitions now and then.
  static void Note(std::vector<std::uint64_t>& list, std::uint64_t address) {
    list.push_back(address);
    if (list.size() == list.capacity() && list.size() >= 4096) Compact(list);
  }
  static void Compact(std::vector<std::uint64_t>& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }

  // One candidate per address, with the best name and extent of its sources.
  void MergeCandidates() {
    std::stable_sort(candidates_.begin(), candidates_.end(),
                     [](const Candidate& a, const Candidate& b) { return a.address < b.address; });
    std::vector<Candidate> merged;
    for (Candidate& candidate : candidates_) {
      if (merged.empty() || merged.back().address != candidate.address) {
        merged.push_back(std::move(candidate));
        continue;
      }
      Candidate& into = merged.back();
      if (BetterName(into, candidate.source, candidate.name)) {
        into.name = candidate.name;
        into.source = std::min(into.source, candidate.source);
      }
      if (candidate.unwind) {
        into.size = candidate.size;  // an unwind entry's range is exact
        into.unwind = true;
        if (candidate.parent) into.parent = candidate.parent;
      } else if (into.size == 0) {
        into.size = candidate.size;
      }
      into.called |= candidate.called;
      into.pointed |= candidate.pointed;
    }
    candidates_ = std::move(merged);
  }

  // The end of the code range that holds `address`.
  std::uint64_t RangeEnd(std::uint64_t address) const {
    const CodeRange* range = image_.CodeAt(address);
    return range != nullptr ? range->end : address;
  }

  struct Descent {
    std::uint64_t reach = 0;
    bool leftThroughTable = false;  // an indirect jump whose targets are not known
  };

  // Recursive descent from `start` over the code below `limit`: how far the
  // function's blocks reach.
  Descent Descend(std::uint64_t start, std::uint64_t limit) {
    Descent descent;
    descent.reach = start;
    const std::uint64_t span = limit - start;
    visited_.assign(static_cast<std::size_t>((span + 63) / 64), 0);
    auto seen = [&](std::uint64_t address) {
      const std::uint64_t bit = address - start;
      const bool was = (visited_[bit / 64] >> (bit % 64)) & 1;
      visited_[bit / 64] |= std::uint64_t{1} << (bit % 64);
      return was;
    };
    work_.clear();
    work_.push_back(start);
    std::size_t decoded = 0;
    while (!work_.empty() && decoded < kMaxDescentInstructions) {
      std::uint64_t address = work_.back();
      work_.pop_back();
      bool afterCall = false;
      while (address >= start && address < limit && !seen(address) && decoded++ < kMaxDescentInstructions) {
        InstructionFacts facts;
        const int length = DecodeAt(address, facts);
        if (length <= 0) break;
        // Filler after a call ends the block: the call does not return.
        if (facts.padding && afterCall) break;
        const std::uint64_t next = address + static_cast<std::uint64_t>(length);
        descent.reach = std::max(descent.reach, std::min(next, limit));
        afterCall = facts.flow == FlowKind::Call || facts.flow == FlowKind::IndirectCall;
        if (facts.flow == FlowKind::Jump || facts.flow == FlowKind::ConditionalJump) {
          if (facts.branchTarget >= start && facts.branchTarget < limit) work_.push_back(facts.branchTarget);
        }
        if (facts.flow == FlowKind::IndirectJump && facts.valueCount == 0) descent.leftThroughTable = true;
        if (facts.flow == FlowKind::Jump || facts.flow == FlowKind::IndirectJump || facts.flow == FlowKind::Return ||
            facts.flow == FlowKind::Stop) {
          break;
        }
        address = next;
      }
    }
    return descent;
  }

  // The first instruction at or after `from`, below `limit`, that is not
  // filler; nothing when only filler (or undecodable bytes) remain.
  std::optional<std::uint64_t> GapStart(std::uint64_t from, std::uint64_t limit) const {
    std::uint64_t address = from;
    while (address < limit) {
      const auto bytes = image_.CodeBytes(address);
      if (bytes.empty()) return std::nullopt;
      if (bytes[0] == 0) {
        ++address;
        continue;
      }
      InstructionFacts facts;
      const int length = DecodeAt(address, facts);
      if (length <= 0) return std::nullopt;
      if (!facts.padding) return address;
      address += static_cast<std::uint64_t>(length);
    }
    return std::nullopt;
  }

  // Each candidate's extent: its unwind entry's or symbol's size, else how
  // far its descent reaches below the next start; code left after it is
  // a further function.
  void ComputeExtents() {
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      // A start inside the function just emitted (its exact extent says so) is none.
      if (!functions_.empty() && candidates_[i].address < functions_.back().address + functions_.back().size) continue;
      Candidate current = candidates_[i];
      const std::uint64_t rangeEnd = RangeEnd(current.address);
      const std::uint64_t next = i + 1 < candidates_.size() ? candidates_[i + 1].address : rangeEnd;
      const std::uint64_t limit = std::min(next, rangeEnd);
      for (std::size_t steps = 0; current.address < limit; ++steps) {
        std::uint64_t end = 0;
        if (current.size != 0) {
          end = current.address + std::min(current.size, RangeEnd(current.address) - current.address);
        } else {
          const Descent descent = Descend(current.address, limit);
          end = descent.leftThroughTable ? limit : descent.reach;
          if (end <= current.address) end = std::min(limit, current.address + 1);
        }
        Emit(current, end);
        const std::uint64_t after = std::max(end, current.address + 1);
        const auto gap = after < limit ? GapStart(after, limit) : std::nullopt;
        if (!gap) break;
        current = Candidate{};
        current.address = *gap;
        current.gap = true;
      }
    }
  }

  void Emit(const Candidate& candidate, std::uint64_t end) {
    FoundFunction function;
    function.address = candidate.address;
    function.size = end - candidate.address;
    function.name = candidate.name;
    functions_.push_back(std::move(function));
    facts_.push_back(candidate);
  }

  // The function whose span holds `address`, as an index; nothing outside every span.
  std::optional<std::size_t> FunctionHolding(std::uint64_t address) const {
    auto after = std::upper_bound(functions_.begin(), functions_.end(), address,
                                  [](std::uint64_t a, const FoundFunction& f) { return a < f.address; });
    if (after == functions_.begin()) return std::nullopt;
    const std::size_t index = static_cast<std::size_t>(std::prev(after) - functions_.begin());
    const FoundFunction& function = functions_[index];
    return address - function.address < std::max<std::uint64_t>(function.size, 1) ? std::optional(index) : std::nullopt;
  }

  std::optional<std::size_t> FunctionAt(std::uint64_t address) const {
    const auto index = FunctionHolding(address);
    return index && functions_[*index].address == address ? index : std::nullopt;
  }

  // Parts that belong to another function: chained unwind entries, GCC's
  // `.cold` parts (by name, or in a stripped build an unnamed unwind entry
  // that only jumps of one other function reach).
  void JoinFragments() {
    std::unordered_map<std::string_view, std::size_t> byName;
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      if (!functions_[i].name.empty()) byName.emplace(functions_[i].name, i);
    }
    std::vector<std::optional<std::size_t>> parentOf(functions_.size());
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      const Candidate& candidate = facts_[i];
      if (candidate.parent) {
        parentOf[i] = FunctionAt(*candidate.parent);
      } else if (const std::string_view parent = ColdParent(functions_[i].name); !parent.empty()) {
        if (auto found = byName.find(parent); found != byName.end()) parentOf[i] = found->second;
      }
    }
    // Unnamed unwind entries reached only by jumps, all from one function.
    std::vector<std::optional<std::size_t>> jumpedFrom(functions_.size());
    std::vector<bool> manySources(functions_.size(), false);
    for (const auto& [source, target] : jumps_) {
      const auto to = FunctionAt(target);
      if (!to) continue;
      const Candidate& candidate = facts_[*to];
      if (!candidate.unwind || !candidate.name.empty() || candidate.called || candidate.pointed) continue;
      const auto from = FunctionHolding(source);
      if (!from || *from == *to) continue;
      if (jumpedFrom[*to] && *jumpedFrom[*to] != *from) manySources[*to] = true;
      jumpedFrom[*to] = from;
    }
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      if (!parentOf[i] && jumpedFrom[i] && !manySources[i]) parentOf[i] = jumpedFrom[i];
      if (parentOf[i] == i) parentOf[i].reset();
    }
    // A parent that is itself a fragment hands its fragments up (bounded: one step each).
    std::vector<bool> isFragment(functions_.size(), false);
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      if (!parentOf[i]) continue;
      std::size_t parent = *parentOf[i];
      if (parentOf[parent] && *parentOf[parent] != i) parent = *parentOf[parent];
      if (parent == i || parentOf[parent]) continue;
      functions_[parent].fragments.push_back({functions_[i].address, functions_[i].address + functions_[i].size});
      isFragment[i] = true;
    }
    fragmentOf_.assign(functions_.size(), false);
    for (std::size_t i = 0; i < functions_.size(); ++i) fragmentOf_[i] = isFragment[i];
  }

  // The i386 PC thunk `mov REG, [esp]; ret`: the register it loads, or -1.
  int PcThunkRegister(std::uint64_t address) {
    if (image_.mode != CodeMode::Bits32) return -1;
    if (auto cached = thunks_.find(address); cached != thunks_.end()) return cached->second;
    int reg = -1;
    const auto bytes = image_.CodeBytes(address);
    if (bytes.size() >= 4 && bytes[0] == 0x8B && (bytes[1] & 0xC7) == 0x04 && bytes[2] == 0x24 && bytes[3] == 0xC3) {
      reg = (bytes[1] >> 3) & 7;
    }
    thunks_.emplace(address, reg);
    return reg;
  }

  // What the address `target` points at, as a body token; callees are
  // added to `callees`.
  std::uint64_t AddressToken(std::uint64_t target, std::vector<std::uint32_t>& callees, std::uint64_t& coarse) {
    if (const std::string* name = image_.SlotName(target)) {
      coarse = HashText(*name);
      return coarse;
    }
    if (const auto callee = FunctionAt(target)) {
      callees.push_back(static_cast<std::uint32_t>(*callee));
      return kCalleeToken;
    }
    if (image_.CodeAt(target) != nullptr) return kCodeToken;
    const ImageSection* section = image_.SectionHolding(target);
    if (section == nullptr) return 0;
    if (const auto text = StringAt(target); !text.empty()) {
      coarse = HashText(text);
      return coarse;
    }
    return Mix64(kDataToken, HashText(section->name));
  }

  // The printable NUL-terminated text at `address` (its first bytes), or "".
  std::string_view StringAt(std::uint64_t address) const {
    const auto bytes = image_.BytesAt(address, 1);
    if (bytes.empty()) return {};
    const auto offset = static_cast<std::size_t>(bytes.data() - image_.bytes.data());
    const std::size_t available = std::min(kMaxStringToken, image_.bytes.size() - offset);
    const auto* start = reinterpret_cast<const char*>(image_.bytes.data() + offset);
    std::size_t length = 0;
    while (length < available && start[length] != 0) {
      const auto c = static_cast<unsigned char>(start[length]);
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x7F) return {};
      ++length;
    }
    if (length < kMinStringToken || (length < available && start[length] != 0)) return {};
    return std::string_view(start, length);
  }

  void DecodeSpan(const CodeSpan& span) {
    std::uint64_t address = span.start;
    while (address < span.end) {
      InstructionFacts facts;
      const int length = DecodeAt(address, facts);
      if (length <= 0) {
        ++address;
        continue;
      }
      body_.push_back(facts);
      address += static_cast<std::uint64_t>(length);
    }
  }

  void NormaliseBodies() {
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      if (!fragmentOf_[i]) Normalise(functions_[i]);
    }
    // Fragments are part of their parents' bodies: they are not listed.
    std::vector<FoundFunction> kept;
    std::vector<std::uint32_t> newIndex(functions_.size(), UINT32_MAX);
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      if (fragmentOf_[i]) continue;
      newIndex[i] = static_cast<std::uint32_t>(kept.size());
      kept.push_back(std::move(functions_[i]));
    }
    for (FoundFunction& function : kept) {
      std::vector<std::uint32_t> callees;
      for (const std::uint32_t callee : function.callees) {
        if (newIndex[callee] != UINT32_MAX) callees.push_back(newIndex[callee]);
      }
      function.callees = std::move(callees);
    }
    functions_ = std::move(kept);
  }

  void Normalise(FoundFunction& function) {
    body_.clear();
    const CodeSpan own{function.address, function.address + function.size};
    DecodeSpan(own);
    const std::size_t ownCount = body_.size();
    for (const CodeSpan& fragment : function.fragments) DecodeSpan(fragment);
    auto inside = [&](std::uint64_t address) {
      if (address >= own.start && address < own.end) return true;
      for (const CodeSpan& fragment : function.fragments) {
        if (address >= fragment.start && address < fragment.end) return true;
      }
      return false;
    };
    blocks_.clear();
    blocks_.push_back(function.address);
    for (const InstructionFacts& facts : body_) {
      if ((facts.flow == FlowKind::Jump || facts.flow == FlowKind::ConditionalJump) && inside(facts.branchTarget)) {
        blocks_.push_back(facts.branchTarget);
      }
    }
    std::sort(blocks_.begin(), blocks_.end());
    blocks_.erase(std::unique(blocks_.begin(), blocks_.end()), blocks_.end());

    std::uint64_t hash = 0x5EED;
    std::uint64_t window[3] = {0, 0, 0};
    function.sketch.fill(kEmptyBin);
    int picRegister = -1;
    int pendingPic = -1;
    std::uint64_t picBase = 0;
    std::uint64_t pendingReturn = 0;
    const std::uint64_t addressMask = image_.mode == CodeMode::Bits64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
    for (std::size_t n = 0; n < body_.size(); ++n) {
      const InstructionFacts& facts = body_[n];
      if (n == ownCount) hash = Mix64(hash, kFragmentToken);
      std::uint64_t token = Mix64(facts.mnemonic, facts.shape);
      std::uint64_t coarse = token;
      const std::uint64_t next = facts.address + facts.length;
      switch (facts.flow) {
        case FlowKind::Jump:
        case FlowKind::ConditionalJump:
          if (inside(facts.branchTarget)) {
            const auto block = std::lower_bound(blocks_.begin(), blocks_.end(), facts.branchTarget) - blocks_.begin();
            token = Mix64(token, static_cast<std::uint64_t>(block));
          } else {
            std::uint64_t ignored = 0;
            token = Mix64(token, AddressToken(facts.branchTarget, function.callees, ignored));
          }
          break;
        case FlowKind::Call: {
          const int thunk = PcThunkRegister(facts.branchTarget);
          if (thunk >= 0) {
            pendingPic = thunk;
            pendingReturn = next;
            token = Mix64(token, kPicBaseToken);
          } else if (facts.branchTarget == next) {
            token = Mix64(token, kPicBaseToken);  // call $+5: the address of the next instruction
          } else {
            std::uint64_t ignored = 0;
            token = Mix64(token, AddressToken(facts.branchTarget, function.callees, ignored));
          }
          break;
        }
        default: break;
      }
      for (std::uint8_t v = 0; v < facts.valueCount; ++v) {
        const InstructionValue& value = facts.values[v];
        std::optional<std::uint64_t> target;
        if (value.kind == ValueKind::RipRelative || value.kind == ValueKind::AbsoluteMemory) {
          target = value.value;
        } else if (value.kind == ValueKind::Immediate && value.value >= kSmallestAddress &&
                   image_.SectionHolding(value.value) != nullptr) {
          target = value.value;
        } else if (value.kind == ValueKind::BaseDisplacement && picRegister >= 0 && value.baseRegister == picRegister) {
          target = (picBase + value.value) & addressMask;
        }
        // `add REG, imm` after a call of the PC thunk: REG holds the GOT's address.
        if (pendingPic >= 0 && value.kind == ValueKind::Immediate && facts.firstRegister == pendingPic) {
          picRegister = pendingPic;
          picBase = (pendingReturn + value.value) & addressMask;
          pendingPic = -1;
          token = Mix64(token, kPicBaseToken);
          continue;
        }
        if (target) {
          const std::uint64_t pointed = AddressToken(*target, function.callees, coarse);
          token = Mix64(token, pointed != 0 ? pointed : *target);
        } else {
          token = Mix64(token, value.value);
        }
      }
      hash = Mix64(hash, token);
      window[0] = window[1];
      window[1] = window[2];
      window[2] = coarse;
      if (n >= 2 || body_.size() < 3) {
        const std::uint64_t gram = Mix64(Mix64(window[0], window[1]), window[2]);
        const std::size_t bin = static_cast<std::size_t>(gram >> 59) % kSketchBins;
        const auto value = static_cast<std::uint32_t>(gram & 0xFFFFFFFEu);
        function.sketch[bin] = std::min(function.sketch[bin], value);
      }
    }
    function.bodyHash = hash;
    function.instructionCount = static_cast<std::uint32_t>(body_.size());
  }

  const BinaryImage& image_;
  InstructionFactsDecoder decoder_;
  KnownRanges ranges_;
  std::vector<Candidate> candidates_;
  std::vector<std::uint64_t> unwindStarts_;  // sorted
  std::vector<std::uint64_t> called_;        // direct call targets, while the code is swept
  std::vector<std::uint64_t> pointed_;       // code addresses that instructions load
  // Direct jumps to an unwind entry's start: source, target.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> jumps_;
  std::vector<FoundFunction> functions_;
  std::vector<Candidate> facts_;  // the candidate behind each function
  std::vector<bool> fragmentOf_;
  std::vector<std::uint64_t> visited_;
  std::vector<std::uint64_t> work_;
  std::vector<InstructionFacts> body_;
  std::vector<std::uint64_t> blocks_;
  std::unordered_map<std::uint64_t, int> thunks_;
};

}  // namespace

std::vector<FoundFunction> FindFunctions(const BinaryImage& image) { return Finder(image).Run(); }

}  // namespace varomby::functions
