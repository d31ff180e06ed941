#include "functions/matching.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace varomby::functions {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
// Rounds of the exact passes, and of the whole, before the matching settles.
constexpr int kMaxExactRounds = 32;
constexpr int kMaxRounds = 6;
// Similarity a pair needs: to be matched on its own, and beside the
// evidence of the call graph or of paired neighbours.
constexpr double kSimilarityThreshold = 0.5;
constexpr double kEvidenceThreshold = 0.25;
constexpr double kAloneThreshold = 0.1;
// Bands of the locality-sensitive hashing over the sketches.
constexpr std::size_t kBands = 8;
constexpr std::size_t kRowsPerBand = kSketchBins / kBands;
// A bucket of more functions than this (tiny bodies many functions share)
// gives no candidates.
constexpr std::size_t kMaxBucket = 48;
// The call graph and neighbour passes look at lists up to this long.
constexpr std::size_t kMaxListed = 256;

std::uint64_t Mix64(std::uint64_t hash, std::uint64_t value) {
  hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
  hash *= 0xBF58476D1CE4E5B9ull;
  return hash ^ (hash >> 31);
}

bool IsPlaceholderName(std::string_view name) { return name.empty() || name.starts_with("sub_"); }

class Matcher {
 public:
  Matcher(const FunctionSet& first, const FunctionSet& second)
      : sets_{&first, &second}, sides_{&first.functions, &second.functions} {
    for (int s = 0; s < 2; ++s) {
      match_[s].assign(sides_[s]->size(), kNone);
      number_[s].assign(sides_[s]->size(), kNone);
      IndexCallers(s);
    }
  }

  std::vector<FunctionPair> Run() {
    MatchNames();
    for (int round = 0; round < kMaxRounds; ++round) {
      for (int exact = 0; exact < kMaxExactRounds; ++exact) {
        bool progress = MatchUniqueBodies();
        progress = MatchCallGraph() || progress;
        progress = MatchNeighbours() || progress;
        if (!progress) break;
      }
      if (!MatchSimilar()) break;
    }
    return Pairs();
  }

 private:
  const FoundFunction& F(int side, std::uint32_t i) const { return (*sides_[side])[i]; }

  // Each function's callers (each once, by address), in one flat table.
  void IndexCallers(int side) {
    const auto count = sides_[side]->size();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // callee, caller
    for (std::uint32_t i = 0; i < count; ++i) {
      for (const std::uint32_t callee : sets_[side]->CalleesOf(F(side, i))) {
        if (callee < count) edges.emplace_back(callee, i);
      }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    callerStart_[side].assign(count + 1, 0);
    for (const auto& edge : edges) ++callerStart_[side][edge.first + 1];
    for (std::size_t i = 0; i < count; ++i) callerStart_[side][i + 1] += callerStart_[side][i];
    callers_[side].resize(edges.size());
    for (std::size_t k = 0; k < edges.size(); ++k) callers_[side][k] = edges[k].second;
  }

  std::span<const std::uint32_t> CallersOf(int side, std::uint32_t i) const {
    return std::span<const std::uint32_t>(callers_[side])
        .subspan(callerStart_[side][i], callerStart_[side][i + 1] - callerStart_[side][i]);
  }
  bool Unmatched(int side, std::uint32_t i) const { return match_[side][i] == kNone; }

  void Pair(std::uint32_t a, std::uint32_t b) {
    match_[0][a] = b;
    match_[1][b] = a;
    number_[0][a] = number_[1][b] = pairCount_++;
  }

  // The body with each callee as its pair's number, or `sub` while it has none.
  std::uint64_t Normalised(int side, std::uint32_t i) const {
    const FoundFunction& function = F(side, i);
    std::uint64_t hash = function.bodyHash;
    for (const std::uint32_t callee : sets_[side]->CalleesOf(function)) {
      hash = Mix64(hash, callee < number_[side].size() && number_[side][callee] != kNone
                             ? std::uint64_t{number_[side][callee]} + 1
                             : 0);
    }
    return hash;
  }

  double Similarity(std::uint32_t a, std::uint32_t b) const { return SketchSimilarity(F(0, a).sketch, F(1, b).sketch); }

  bool SizesAlike(std::uint32_t a, std::uint32_t b) const {
    const std::uint64_t x = F(0, a).size;
    const std::uint64_t y = F(1, b).size;
    return x <= 3 * y + 16 && y <= 3 * x + 16;
  }

  // Whether evidence from outside the bodies (a call site, neighbours) and
  // the bodies together make `a` and `b` one function.
  bool Compatible(std::uint32_t a, std::uint32_t b) const {
    if (Normalised(0, a) == Normalised(1, b)) return true;
    return SizesAlike(a, b) && Similarity(a, b) >= kEvidenceThreshold;
  }

  void MatchNames() {
    std::unordered_map<std::string_view, std::uint32_t> names[2];
    for (int s = 0; s < 2; ++s) {
      for (std::uint32_t i = 0; i < sides_[s]->size(); ++i) {
        const std::string_view name = F(s, i).name;
        if (IsPlaceholderName(name)) continue;
        auto [at, added] = names[s].emplace(name, i);
        if (!added) at->second = kNone;  // not unique
      }
    }
    for (std::uint32_t a = 0; a < sides_[0]->size(); ++a) {
      const std::string_view name = F(0, a).name;
      if (IsPlaceholderName(name)) continue;
      const auto mine = names[0].find(name);
      const auto theirs = names[1].find(name);
      if (mine == names[0].end() || mine->second != a || theirs == names[1].end() || theirs->second == kNone) continue;
      Pair(a, theirs->second);
    }
  }

  // Normalised bodies that one unmatched function on each side has, and
  // no other unmatched function: sorted (hash, side, index) entries
  // rather than a hash map, for their memory.
  bool MatchUniqueBodies() {
    struct Entry {
      std::uint64_t hash;
      std::uint32_t side;
      std::uint32_t index;
      bool operator<(const Entry& other) const {
        return std::tie(hash, side, index) < std::tie(other.hash, other.side, other.index);
      }
    };
    std::vector<Entry> entries;
    for (int s = 0; s < 2; ++s) {
      for (std::uint32_t i = 0; i < sides_[s]->size(); ++i) {
        if (Unmatched(s, i)) entries.push_back({Normalised(s, i), static_cast<std::uint32_t>(s), i});
      }
    }
    std::sort(entries.begin(), entries.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    for (std::size_t at = 0; at < entries.size();) {
      std::size_t end = at;
      while (end < entries.size() && entries[end].hash == entries[at].hash) ++end;
      if (end - at == 2 && entries[at].side == 0 && entries[at + 1].side == 1) {
        found.emplace_back(entries[at].index, entries[at + 1].index);
      }
      at = end;
    }
    // Paired in the first build's address order, as numbers are given.
    std::sort(found.begin(), found.end());
    for (const auto& [a, b] : found) Pair(a, b);
    return !found.empty();
  }

  // The unmatched entries of `list`, each once, in order.
  std::vector<std::uint32_t> UnmatchedOf(int side, std::span<const std::uint32_t> list) const {
    std::vector<std::uint32_t> out;
    for (const std::uint32_t i : list) {
      if (i < match_[side].size() && Unmatched(side, i) && std::find(out.begin(), out.end(), i) == out.end()) {
        out.push_back(i);
        if (out.size() > kMaxListed) break;
      }
    }
    return out;
  }

  // Pairs two lists position by position where they are as long and each
  // position's functions are compatible.
  bool PairLists(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.empty() || a.size() != b.size() || a.size() > kMaxListed) return false;
    bool progress = false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (Unmatched(0, a[k]) && Unmatched(1, b[k]) && Compatible(a[k], b[k])) {
        Pair(a[k], b[k]);
        progress = true;
      }
    }
    return progress;
  }

  // The one unmatched function on each side of a gap between paired
  // neighbours: the same function unless their sizes or bodies say otherwise.
  bool PairAlone(std::uint32_t a, std::uint32_t b) {
    if (!SizesAlike(a, b) || (Normalised(0, a) != Normalised(1, b) && Similarity(a, b) < kAloneThreshold)) return false;
    Pair(a, b);
    return true;
  }

  // Where a gap holds different numbers of unmatched functions on each
  // side: the compatible pairs of the gap, best first, in the same order
  // on both sides.
  bool PairBestInGap(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.empty() || b.empty()) return false;
    std::vector<std::tuple<double, std::uint32_t, std::uint32_t>> scored;
    for (const std::uint32_t x : a) {
      for (const std::uint32_t y : b) {
        if (Normalised(0, x) == Normalised(1, y)) {
          scored.emplace_back(2.0, x, y);
        } else if (SizesAlike(x, y)) {
          const double score = Similarity(x, y);
          if (score >= kEvidenceThreshold) scored.emplace_back(score, x, y);
        }
      }
    }
    SortBestFirst(scored);
    bool progress = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;
    for (const auto& entry : scored) {
      const std::uint32_t x = std::get<1>(entry);
      const std::uint32_t y = std::get<2>(entry);
      if (!Unmatched(0, x) || !Unmatched(1, y)) continue;
      // Pairs of one gap keep their order on both sides.
      const bool crosses =
          std::any_of(taken.begin(), taken.end(), [x, y](const auto& t) { return (t.first < x) != (t.second < y); });
      if (crosses) continue;
      Pair(x, y);
      taken.emplace_back(x, y);
      progress = true;
    }
    return progress;
  }

  static void SortBestFirst(std::vector<std::tuple<double, std::uint32_t, std::uint32_t>>& scored) {
    std::sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) {
      if (std::get<0>(x) != std::get<0>(y)) return std::get<0>(x) > std::get<0>(y);
      return std::tie(std::get<1>(x), std::get<2>(x)) < std::tie(std::get<1>(y), std::get<2>(y));
    });
  }

  // Callees and callers of paired functions, in call-site order.
  bool MatchCallGraph() {
    bool progress = false;
    for (std::uint32_t a = 0; a < sides_[0]->size(); ++a) {
      const std::uint32_t b = match_[0][a];
      if (b == kNone) continue;
      progress =
          PairLists(UnmatchedOf(0, sets_[0]->CalleesOf(F(0, a))), UnmatchedOf(1, sets_[1]->CalleesOf(F(1, b)))) ||
          progress;
      progress = PairLists(UnmatchedOf(0, CallersOf(0, a)), UnmatchedOf(1, CallersOf(1, b))) || progress;
    }
    return progress;
  }

  // Between two consecutive pairs whose order agrees on both sides, the
  // unmatched functions of either side, paired in address order.
  bool MatchNeighbours() {
    bool progress = false;
    std::uint32_t lastA = 0;
    std::uint32_t lastB = 0;
    bool started = false;
    const auto sizeA = static_cast<std::uint32_t>(sides_[0]->size());
    const auto sizeB = static_cast<std::uint32_t>(sides_[1]->size());
    for (std::uint32_t a = 0; a <= sizeA; ++a) {
      const bool end = a == sizeA;
      if (!end && match_[0][a] == kNone) continue;
      const std::uint32_t b = end ? sizeB : match_[0][a];
      const std::uint32_t fromA = started ? lastA + 1 : 0;
      const std::uint32_t fromB = started ? lastB + 1 : 0;
      if (b >= fromB && a - fromA <= kMaxListed && b - fromB <= kMaxListed) {
        std::vector<std::uint32_t> gapA;
        std::vector<std::uint32_t> gapB;
        for (std::uint32_t i = fromA; i < a; ++i) {
          if (Unmatched(0, i)) gapA.push_back(i);
        }
        for (std::uint32_t j = fromB; j < b; ++j) {
          if (Unmatched(1, j)) gapB.push_back(j);
        }
        if (gapA.size() == 1 && gapB.size() == 1) {
          progress = PairAlone(gapA[0], gapB[0]) || progress;
        } else {
          progress = (gapA.size() == gapB.size() ? PairLists(gapA, gapB) : PairBestInGap(gapA, gapB)) || progress;
        }
      }
      if (!end && (!started || b > lastB)) {
        lastA = a;
        lastB = b;
        started = true;
      }
    }
    return progress;
  }

  // The remaining functions by the similarity of their sketches: candidates
  // share a band of their sketch; the best-scored pairs are taken first.
  bool MatchSimilar() {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> buckets;  // band key, second build's function
    auto bandKey = [](const Sketch& sketch, std::size_t band) -> std::optional<std::uint64_t> {
      std::uint64_t key = band;
      bool any = false;
      for (std::size_t r = 0; r < kRowsPerBand; ++r) {
        const std::uint16_t bin = sketch[band * kRowsPerBand + r];
        any = any || bin != kEmptyBin;
        key = Mix64(key, bin);
      }
      return any ? std::optional(key) : std::nullopt;
    };
    for (std::uint32_t b = 0; b < sides_[1]->size(); ++b) {
      if (!Unmatched(1, b)) continue;
      for (std::size_t band = 0; band < kBands; ++band) {
        if (const auto key = bandKey(F(1, b).sketch, band)) buckets.emplace_back(*key, b);
      }
    }
    std::sort(buckets.begin(), buckets.end());
    std::vector<std::tuple<double, std::uint32_t, std::uint32_t>> scored;
    std::vector<std::uint32_t> candidates;
    for (std::uint32_t a = 0; a < sides_[0]->size(); ++a) {
      if (!Unmatched(0, a)) continue;
      candidates.clear();
      for (std::size_t band = 0; band < kBands; ++band) {
        const auto key = bandKey(F(0, a).sketch, band);
        if (!key) continue;
        const auto first = std::lower_bound(buckets.begin(), buckets.end(), std::pair{*key, std::uint32_t{0}});
        auto last = first;
        while (last != buckets.end() && last->first == *key) ++last;
        if (last == first || static_cast<std::size_t>(last - first) > kMaxBucket) continue;
        for (auto at = first; at != last; ++at) candidates.push_back(at->second);
      }
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      for (const std::uint32_t b : candidates) {
        if (!SizesAlike(a, b)) continue;
        const double score = Similarity(a, b);
        if (score >= kSimilarityThreshold) scored.emplace_back(score, a, b);
      }
    }
    SortBestFirst(scored);
    bool progress = false;
    for (const auto& [score, a, b] : scored) {
      if (Unmatched(0, a) && Unmatched(1, b)) {
        Pair(a, b);
        progress = true;
      }
    }
    return progress;
  }

  std::vector<FunctionPair> Pairs() const {
    std::vector<FunctionPair> pairs;
    pairs.reserve(sides_[0]->size() + sides_[1]->size());
    for (std::uint32_t a = 0; a < sides_[0]->size(); ++a) {
      FunctionPair pair;
      pair.first = a;
      const std::uint32_t b = match_[0][a];
      if (b == kNone) {
        pair.status = PairStatus::kRemoved;
      } else {
        pair.second = b;
        if (Normalised(0, a) == Normalised(1, b)) {
          pair.status = PairStatus::kIdentical;
          pair.similarity = 1.0;
        } else {
          pair.status = PairStatus::kChanged;
          pair.similarity = std::min(0.99, Similarity(a, b));
        }
      }
      pairs.push_back(pair);
    }
    for (std::uint32_t b = 0; b < sides_[1]->size(); ++b) {
      if (match_[1][b] != kNone) continue;
      FunctionPair pair;
      pair.second = b;
      pair.status = PairStatus::kAdded;
      pairs.push_back(pair);
    }
    return pairs;
  }

  const FunctionSet* sets_[2];
  const std::vector<FoundFunction>* sides_[2];
  std::vector<std::uint32_t> match_[2];
  std::vector<std::uint32_t> number_[2];
  std::vector<std::uint32_t> callers_[2];
  std::vector<std::uint32_t> callerStart_[2];  // function i's callers: callers_[callerStart_[i], callerStart_[i + 1])
  std::uint32_t pairCount_ = 0;
};

}  // namespace

double SketchSimilarity(const Sketch& a, const Sketch& b) {
  std::size_t used = 0;
  std::size_t equal = 0;
  for (std::size_t i = 0; i < kSketchBins; ++i) {
    if (a[i] == kEmptyBin && b[i] == kEmptyBin) continue;
    ++used;
    if (a[i] == b[i]) ++equal;
  }
  return used == 0 ? 1.0 : static_cast<double>(equal) / static_cast<double>(used);
}

std::vector<FunctionPair> MatchFunctions(const FunctionSet& first, const FunctionSet& second) {
  return Matcher(first, second).Run();
}

}  // namespace varomby::functions
