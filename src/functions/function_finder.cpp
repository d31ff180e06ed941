#include "functions/function_finder.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "disasm/instruction_facts.h"
#include "functions/body_hash.h"
#include "functions/operand_addresses.h"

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
  std::string_view name;
  StartSource source = StartSource::kRelocation;
  std::optional<std::uint64_t> parent;
  bool called = false;    // the target of a direct call
  bool pointed = false;   // a code pointer, a relocation target, a table entry
  bool gap = false;       // found in code between functions
  bool unwind = false;    // an unwind entry starts here
  bool midFrame = false;  // an FDE that starts inside a frame (see KnownStart)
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
  // The end of the range that holds `address` (its start included), if one does.
  std::optional<std::uint64_t> EndOfRangeHolding(std::uint64_t address) const {
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                  [](std::uint64_t a, const CodeSpan& s) { return a < s.start; });
    for (int steps = 0; after != ranges_.begin() && steps < 4; ++steps) {
      const CodeSpan& span = *--after;
      if (address >= span.start && address < span.end) return span.end;
    }
    return std::nullopt;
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

bool BetterName(const Candidate& current, StartSource source, std::string_view name) {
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
  explicit Finder(const BinaryImage& image) : image_(image), decoder_(image.mode), operands_(image) {}

  FunctionSet Run() {
    CollectTableStarts();
    SweepCode();
    image_.ReleaseBytes();
    MergeCandidates();
    ComputeExtents();
    image_.ReleaseBytes();
    JoinFragments();
    return NormaliseBodies();
  }

 private:
  // Decodes the instruction at `address` of the code; 0 where none is.
  int DecodeAt(std::uint64_t address, InstructionFacts& facts) const {
    const auto bytes = image_.CodeBytes(address);
    return bytes.empty() ? 0 : decoder_.Decode(bytes.first(std::min<std::size_t>(bytes.size(), 15)), address, facts);
  }

  void AddCandidate(const Candidate& candidate) {
    if (image_.CodeAt(candidate.address) == nullptr) return;
    candidates_.push_back(candidate);
  }

  void CollectTableStarts() {
    for (const KnownStart& start : image_.starts) {
      if (start.source == StartSource::kUnwind || (start.source == StartSource::kSymbol && start.size != 0)) {
        ranges_.Add(start.address, start.size);
      }
      Candidate candidate;
      candidate.address = start.address;
      candidate.size = start.source == StartSource::kUnwind || start.source == StartSource::kSymbol ? start.size : 0;
      candidate.name = start.name;
      candidate.source = start.source;
      candidate.parent = start.parent;
      candidate.unwind = start.source == StartSource::kUnwind;
      candidate.midFrame = start.entersMidFrame;
      candidate.pointed = start.source == StartSource::kEntry;
      AddCandidate(candidate);
    }
    ranges_.Finish();
    for (const std::uint64_t pointer : image_.pointers) {
      if (!ranges_.Inside(pointer) && image_.CodeAt(pointer) != nullptr) Note(pointed_, pointer);
    }
  }

  // One linear pass over the code that no unwind entry or sized symbol
  // covers: the targets of its direct calls and the code addresses that
  // its instructions load. (Covered code is found from its tables; what
  // its calls reach outside them, the gaps between functions give.)
  void SweepCode() {
    for (const CodeRange& range : image_.code) {
      std::uint64_t address = range.address;
      while (address < range.end) {
        if (const auto end = ranges_.EndOfRangeHolding(address)) {
          address = *end;
          continue;
        }
        InstructionFacts facts;
        const int length = DecodeAt(address, facts);
        if (length <= 0) {
          ++address;
          continue;
        }
        const std::uint64_t next = address + static_cast<std::uint64_t>(length);
        if (facts.flow == FlowKind::kCall && facts.branchTarget != next && !ranges_.Inside(facts.branchTarget)) {
          Note(called_, facts.branchTarget);
        }
        for (std::uint8_t i = 0; i < facts.valueCount; ++i) {
          const InstructionValue& value = facts.values[i];
          const bool loadsAddress = (value.kind == ValueKind::kRipRelative && value.isLoadedAddress) ||
                                    (value.kind == ValueKind::kImmediate && value.value >= kSmallestAddress);
          if (!loadsAddress || ranges_.Inside(value.value) || image_.CodeAt(value.value) == nullptr) continue;
          Note(pointed_, value.value);
        }
        address = next;
      }
    }
    Compact(called_);
    Compact(pointed_);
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

  // One candidate per address, with the best name and extent of its
  // sources; then the call targets and code pointers, most of which the
  // tables already hold, marked on theirs or added.
  void MergeCandidates() {
    MergeTableCandidates();
    std::vector<Candidate> extra;
    for (const bool called : {true, false}) {
      for (const std::uint64_t target : called ? called_ : pointed_) {
        auto at = std::lower_bound(candidates_.begin(), candidates_.end(), target,
                                   [](const Candidate& c, std::uint64_t a) { return c.address < a; });
        Candidate* candidate = at != candidates_.end() && at->address == target ? &*at : nullptr;
        if (candidate == nullptr) {
          if (!extra.empty() && extra.back().address == target) {
            candidate = &extra.back();
          } else if (image_.CodeAt(target) != nullptr) {
            candidate = &extra.emplace_back();
            candidate->address = target;
          } else {
            continue;
          }
        }
        (called ? candidate->called : candidate->pointed) = true;
      }
      if (called) {
        // The pointers come next: keep both lists sorted for the merge below.
        std::sort(extra.begin(), extra.end(),
                  [](const Candidate& a, const Candidate& b) { return a.address < b.address; });
      }
    }
    called_ = {};
    pointed_ = {};
    std::sort(extra.begin(), extra.end(), [](const Candidate& a, const Candidate& b) { return a.address < b.address; });
    // A target both called and pointed at stands twice in `extra`: once each.
    std::vector<Candidate> merged;
    merged.reserve(candidates_.size() + extra.size());
    std::merge(candidates_.begin(), candidates_.end(), extra.begin(), extra.end(), std::back_inserter(merged),
               [](const Candidate& a, const Candidate& b) { return a.address < b.address; });
    std::vector<Candidate> unique;
    unique.reserve(merged.size());
    for (Candidate& candidate : merged) {
      if (!unique.empty() && unique.back().address == candidate.address) {
        unique.back().called |= candidate.called;
        unique.back().pointed |= candidate.pointed;
      } else {
        unique.push_back(candidate);
      }
    }
    candidates_ = std::move(unique);
  }

  void MergeTableCandidates() {
    std::stable_sort(candidates_.begin(), candidates_.end(),
                     [](const Candidate& a, const Candidate& b) { return a.address < b.address; });
    std::vector<Candidate> merged;
    for (Candidate& candidate : candidates_) {
      if (merged.empty() || merged.back().address != candidate.address) {
        merged.push_back(candidate);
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
        into.midFrame = candidate.midFrame;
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
        afterCall = facts.flow == FlowKind::kCall || facts.flow == FlowKind::kIndirectCall;
        if (facts.flow == FlowKind::kJump || facts.flow == FlowKind::kConditionalJump) {
          if (facts.branchTarget >= start && facts.branchTarget < limit) work_.push_back(facts.branchTarget);
        }
        if (facts.flow == FlowKind::kIndirectJump && facts.valueCount == 0) descent.leftThroughTable = true;
        if (facts.flow == FlowKind::kJump || facts.flow == FlowKind::kIndirectJump || facts.flow == FlowKind::kReturn ||
            facts.flow == FlowKind::kStop) {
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
    // Room for the functions at once: growing the table step by step would
    // hold two copies of it at the end.
    functions_.reserve(candidates_.size() + candidates_.size() / 8 + 16);
    candidateOf_.reserve(functions_.capacity());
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
        Emit(current, end, current.gap ? kNoCandidate : static_cast<std::uint32_t>(i));
        const std::uint64_t after = std::max(end, current.address + 1);
        const auto gap = after < limit ? GapStart(after, limit) : std::nullopt;
        if (!gap) break;
        current = Candidate{};
        current.address = *gap;
        current.gap = true;
      }
    }
  }

  void Emit(const Candidate& candidate, std::uint64_t end, std::uint32_t index) {
    FoundFunction function;
    function.address = candidate.address;
    function.size = end - candidate.address;
    function.name = candidate.name;
    functions_.push_back(function);
    candidateOf_.push_back(index);
  }

  // The candidate behind function `i`; an empty one for a function found in a gap.
  const Candidate& CandidateOf(std::size_t i) const {
    static const Candidate kGap{};
    return candidateOf_[i] == kNoCandidate ? kGap : candidates_[candidateOf_[i]];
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
      const Candidate& candidate = CandidateOf(i);
      if (candidate.parent) {
        parentOf[i] = FunctionAt(*candidate.parent);
      } else if (const std::string_view parent = ColdParent(functions_[i].name); !parent.empty()) {
        if (auto found = byName.find(parent); found != byName.end()) parentOf[i] = found->second;
      }
    }
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      if (parentOf[i] == i) parentOf[i].reset();
    }
    // A parent that is itself a fragment hands its fragments up (bounded: one step each).
    std::vector<bool> isFragment(functions_.size(), false);
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      if (!parentOf[i]) continue;
      std::size_t parent = *parentOf[i];
      if (parentOf[parent] && *parentOf[parent] != i) parent = *parentOf[parent];
      if (parent == i || parentOf[parent]) continue;
      fragments_.emplace_back(static_cast<std::uint32_t>(parent),
                              CodeSpan{functions_[i].address, functions_[i].address + functions_[i].size});
      isFragment[i] = true;
    }
    fragmentOf_ = std::move(isFragment);
    // Unnamed FDEs that start inside a frame may be parts of the functions
    // that jump to them: they are told once the bodies are read.
    looseParts_.assign(functions_.size(), kNotLoose);
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      const Candidate& candidate = CandidateOf(i);
      if (!fragmentOf_[i] && candidate.midFrame && candidate.name.empty() && !candidate.called && !candidate.pointed) {
        looseParts_[i] = kNoJumpYet;
      }
    }
    // What the functions were found from is not needed any more.
    candidates_ = {};
    candidateOf_ = {};
  }

  // A loose part (see JoinFragments) reached from function `from`: by a
  // jump, it may be a part of `from`; by anything else, it is a function.
  void NoteReference(std::size_t to, std::size_t from, bool byJump) {
    if (to >= looseParts_.size() || looseParts_[to] == kNotLoose || to == from) return;
    if (!byJump || (looseParts_[to] != kNoJumpYet && looseParts_[to] != from)) {
      looseParts_[to] = kNotLoose;
    } else {
      looseParts_[to] = static_cast<std::uint32_t>(from);
    }
  }

  // What the address `target` points at, as a body token; callees are
  // added to `callees`.
  std::uint64_t AddressToken(std::uint64_t target, std::uint64_t& coarse) {
    if (const std::string_view* name = image_.SlotName(target)) {
      coarse = HashText(*name);
      return coarse;
    }
    if (const auto callee = FunctionAt(target)) {
      callees_.push_back(static_cast<std::uint32_t>(*callee));
      NoteReference(*callee, current_, jumping_);
      return kCalleeToken;
    }
    if (image_.CodeAt(target) != nullptr) return kCodeToken;
    const ImageSection* section = image_.SectionHolding(target);
    if (section == nullptr) return 0;
    if (const auto text = StringAt(target); !text.empty()) {
      coarse = HashText(text);
      return coarse;
    }
    return kDataToken;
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

  FunctionSet NormaliseBodies() {
    std::sort(fragments_.begin(), fragments_.end(), [](const auto& a, const auto& b) {
      return std::tie(a.first, a.second.start) < std::tie(b.first, b.second.start);
    });
    std::size_t nextFragment = 0;
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      spans_.clear();
      while (nextFragment < fragments_.size() && fragments_[nextFragment].first == i) {
        spans_.push_back(fragments_[nextFragment++].second);
      }
      if (fragmentOf_[i]) continue;
      FoundFunction& function = functions_[i];
      function.calleeBegin = static_cast<std::uint32_t>(callees_.size());
      current_ = i;
      Normalise(function);
      function.calleeCount = static_cast<std::uint32_t>(callees_.size() - function.calleeBegin);
      ReleaseBytesNowAndThen(function.size);
    }
    JoinLooseParts();
    // Fragments are part of their parents' bodies: they are not listed.
    // The tables are compacted in place (every entry moves down, if at all).
    std::vector<std::uint32_t> newIndex(functions_.size(), UINT32_MAX);
    std::uint32_t kept = 0;
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      if (!fragmentOf_[i]) newIndex[i] = kept++;
    }
    std::size_t calleesKept = 0;
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      if (fragmentOf_[i]) continue;
      FoundFunction function = functions_[i];
      const std::uint32_t from = function.calleeBegin;
      function.calleeBegin = static_cast<std::uint32_t>(calleesKept);
      for (std::uint32_t k = 0; k < function.calleeCount; ++k) {
        const std::uint32_t callee = newIndex[callees_[from + k]];
        if (callee != UINT32_MAX) callees_[calleesKept++] = callee;
      }
      function.calleeCount = static_cast<std::uint32_t>(calleesKept - function.calleeBegin);
      functions_[newIndex[i]] = function;
    }
    functions_.resize(kept);
    callees_.resize(calleesKept);
    FunctionSet set;
    for (const auto& [parent, span] : fragments_) {
      if (newIndex[parent] != UINT32_MAX) set.fragments.emplace_back(newIndex[parent], span);
    }
    set.functions = std::move(functions_);
    set.callees = std::move(callees_);
    return set;
  }

  // Loose parts that jumps of one function alone reach join it: their
  // bodies follow its own (their callees are moved after its callees).
  // Hands the file's pages back to the system after every few MiB of code
  // read: the bodies are read once, in address order, and what is read
  // again (a string, a far fragment) comes back from the file.
  void ReleaseBytesNowAndThen(std::uint64_t bytesRead) {
    constexpr std::uint64_t kReleaseEvery = std::uint64_t{4} << 20;
    bytesReadSinceRelease_ += bytesRead;
    if (bytesReadSinceRelease_ < kReleaseEvery) return;
    image_.ReleaseBytes();
    bytesReadSinceRelease_ = 0;
  }

  void JoinLooseParts() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> joins;  // parent, part
    for (std::size_t i = 0; i < looseParts_.size(); ++i) {
      const std::uint32_t parent = looseParts_[i];
      if (parent == kNotLoose || parent == kNoJumpYet || fragmentOf_[parent] || looseParts_[parent] < kNoJumpYet) {
        continue;
      }
      joins.emplace_back(parent, static_cast<std::uint32_t>(i));
    }
    if (joins.empty()) return;
    std::sort(joins.begin(), joins.end());
    std::vector<std::uint32_t> callees;
    callees.reserve(callees_.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      FoundFunction& function = functions_[i];
      const std::uint32_t begin = function.calleeBegin;
      const std::uint32_t count = function.calleeCount;
      function.calleeBegin = static_cast<std::uint32_t>(callees.size());
      callees.insert(callees.end(), callees_.begin() + begin, callees_.begin() + begin + count);
      for (; next < joins.size() && joins[next].first == i; ++next) {
        const FoundFunction& part = functions_[joins[next].second];
        function.bodyHash = Mix64(function.bodyHash, Mix64(kFragmentToken, part.bodyHash));
        for (std::size_t bin = 0; bin < kSketchBins; ++bin) {
          function.sketch[bin] = std::min(function.sketch[bin], part.sketch[bin]);
        }
        function.instructionCount += part.instructionCount;
        callees.insert(callees.end(), callees_.begin() + part.calleeBegin,
                       callees_.begin() + part.calleeBegin + part.calleeCount);
        fragments_.emplace_back(static_cast<std::uint32_t>(i), CodeSpan{part.address, part.address + part.size});
      }
      function.calleeCount = static_cast<std::uint32_t>(callees.size() - function.calleeBegin);
    }
    for (const auto& join : joins) fragmentOf_[join.second] = true;
    callees_ = std::move(callees);
    std::sort(fragments_.begin(), fragments_.end(), [](const auto& a, const auto& b) {
      return std::tie(a.first, a.second.start) < std::tie(b.first, b.second.start);
    });
  }

  void Normalise(FoundFunction& function) {
    body_.clear();
    const CodeSpan own{function.address, function.address + function.size};
    DecodeSpan(own);
    const std::size_t ownCount = body_.size();
    for (const CodeSpan& fragment : spans_) DecodeSpan(fragment);
    auto inside = [&](std::uint64_t address) {
      if (address >= own.start && address < own.end) return true;
      for (const CodeSpan& fragment : spans_) {
        if (address >= fragment.start && address < fragment.end) return true;
      }
      return false;
    };
    blocks_.clear();
    blocks_.push_back(function.address);
    for (const InstructionFacts& facts : body_) {
      if ((facts.flow == FlowKind::kJump || facts.flow == FlowKind::kConditionalJump) && inside(facts.branchTarget)) {
        blocks_.push_back(facts.branchTarget);
      }
    }
    std::sort(blocks_.begin(), blocks_.end());
    blocks_.erase(std::unique(blocks_.begin(), blocks_.end()), blocks_.end());

    std::uint64_t hash = 0x5EED;
    std::uint64_t window[3] = {0, 0, 0};
    function.sketch.fill(kEmptyBin);
    PicTracker pic(operands_.FindPicBase(body_), body_);
    for (std::size_t n = 0; n < body_.size(); ++n) {
      const InstructionFacts& facts = body_[n];
      if (n == ownCount) hash = Mix64(hash, kFragmentToken);
      std::uint64_t token = Mix64(facts.mnemonic, facts.shape);
      std::uint64_t coarse = token;
      const std::uint64_t next = facts.address + facts.length;
      switch (facts.flow) {
        case FlowKind::kJump:
        case FlowKind::kConditionalJump:
          if (inside(facts.branchTarget)) {
            const auto block = std::lower_bound(blocks_.begin(), blocks_.end(), facts.branchTarget) - blocks_.begin();
            token = Mix64(token, static_cast<std::uint64_t>(block));
          } else {
            std::uint64_t ignored = 0;
            jumping_ = true;
            token = Mix64(token, AddressToken(facts.branchTarget, ignored));
            jumping_ = false;
          }
          break;
        case FlowKind::kCall: {
          // A PC thunk, or call $+5: the address of the next instruction.
          if (operands_.PcThunkRegister(facts.branchTarget) >= 0 || facts.branchTarget == next) {
            token = Mix64(token, kPicBaseToken);
          } else {
            std::uint64_t ignored = 0;
            token = Mix64(token, AddressToken(facts.branchTarget, ignored));
          }
          break;
        }
        default: break;
      }
      const PicBase& picBase = pic.Before(facts);
      for (std::uint8_t v = 0; v < facts.valueCount; ++v) {
        const InstructionValue& value = facts.values[v];
        // `add REG, imm` after a call of the PC thunk: REG gets the GOT's
        // address, whose distance from the code moves with every build.
        if (pic.SetsBase(facts)) {
          token = Mix64(token, kPicBaseToken);
          continue;
        }
        if (const auto target = operands_.AddressOf(value, picBase)) {
          const std::uint64_t pointed = AddressToken(*target, coarse);
          token = Mix64(token, pointed != 0 ? pointed : *target);
        } else {
          token = Mix64(token, value.value);
        }
      }
      pic.After(facts, facts.flow == FlowKind::kCall ? operands_.PcThunkRegister(facts.branchTarget) : -1);
      hash = Mix64(hash, token);
      window[0] = window[1];
      window[1] = window[2];
      window[2] = coarse;
      if (n >= 2 || body_.size() < 3) {
        const std::uint64_t gram = Mix64(Mix64(window[0], window[1]), window[2]);
        const std::size_t bin = static_cast<std::size_t>(gram >> 59) % kSketchBins;
        const auto value = static_cast<std::uint16_t>(gram & 0xFFFEu);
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
  std::vector<std::uint64_t> called_;   // direct call targets, while the code is swept
  std::vector<std::uint64_t> pointed_;  // code addresses that instructions load
  // For each function that may be a loose part (see JoinFragments): the
  // one function whose jumps reach it so far, kNoJumpYet, or kNotLoose.
  static constexpr std::uint32_t kNotLoose = UINT32_MAX;
  static constexpr std::uint32_t kNoJumpYet = UINT32_MAX - 1;
  std::vector<std::uint32_t> looseParts_;
  std::size_t current_ = 0;  // the function being normalised
  bool jumping_ = false;     // its instruction read is a direct jump
  std::uint64_t bytesReadSinceRelease_ = 0;
  std::vector<FoundFunction> functions_;
  static constexpr std::uint32_t kNoCandidate = UINT32_MAX;
  std::vector<std::uint32_t> candidateOf_;  // the candidate behind each function, or kNoCandidate
  std::vector<bool> fragmentOf_;
  std::vector<std::pair<std::uint32_t, CodeSpan>> fragments_;  // parent, part
  std::vector<CodeSpan> spans_;                                // the fragments of the function normalised
  std::vector<std::uint32_t> callees_;                         // of every function, before fragments go
  std::vector<std::uint64_t> visited_;
  std::vector<std::uint64_t> work_;
  std::vector<InstructionFacts> body_;
  std::vector<std::uint64_t> blocks_;
  OperandAddresses operands_;
};

}  // namespace

FunctionSet FindFunctions(const BinaryImage& image) { return Finder(image).Run(); }

std::vector<CodeSpan> FunctionSet::FragmentsOf(std::uint32_t index) const {
  std::vector<CodeSpan> spans;
  auto at = std::lower_bound(fragments.begin(), fragments.end(), index,
                             [](const auto& entry, std::uint32_t i) { return entry.first < i; });
  for (; at != fragments.end() && at->first == index; ++at) spans.push_back(at->second);
  return spans;
}

}  // namespace varomby::functions
