/*
 * Lists two functions side by side as a unified diff of their instructions. Each side is decoded
 * into lines, the body first and then its fragments, and each line gets a key that hashes the
 * instruction with addresses replaced by what they point at. Myers' algorithm runs over those
 * keys, so lines that differ only in address compare equal. The edit script is then grouped into
 * hunks with context and written out as text, optionally in colour. ListingNames separately builds
 * the address names that decorate each line's text.
 */
#include "functions/function_listing.h"

#include <algorithm>

#include "common/address_text.h"
#include "common/byte_source.h"
#include "common/hex_digits.h"
#include "disasm/decoder.h"
#include "disasm/instruction_facts.h"
#include "elf/elf_image_model.h"
#include "elf/elf_references.h"
#include "functions/body_hash.h"
#include "functions/operand_addresses.h"
#include "pe/pe_image_model.h"
#include "pe/pe_references.h"

namespace varomby::functions {
namespace {

// ANSI terminal styles: dim for header lines, red for removed lines, green for added lines, and a
// reset after each coloured line.
constexpr std::string_view kDim = "\x1B[2m";
constexpr std::string_view kRed = "\x1B[31m";
constexpr std::string_view kGreen = "\x1B[32m";
constexpr std::string_view kReset = "\x1B[0m";
// Edit scripts longer than this are not searched for: the two bodies are
// listed whole, one after the other.
constexpr int kMaxEdits = 2048;

struct Line {
  std::uint64_t key = 0;  // the normalised instruction
  DecodedInstruction shown;
};

// Decodes one side. `facts_` is appended to and never cleared, so its entries match `lines` by
// index only on the first call to Lines.
class SideDecoder {
 public:
  explicit SideDecoder(const ListedFunction& side)
      : side_(side), factsDecoder_(side.image.mode), text_(side.image.mode), operands_(side.image) {}

  std::vector<Line> Lines() {
    std::vector<Line> lines;
    Decode({side_.function.address, side_.function.address + side_.function.size}, lines);
    for (const CodeSpan& fragment : side_.fragments) Decode(fragment, lines);
    // Keys are computed in a second pass because the PIC base is found over the facts of every
    // decoded line. The tracker's state then advances in line order.
    PicTracker pic(operands_.FindPicBase(facts_), facts_);
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i].key = Key(facts_[i], pic);
    return lines;
  }

 private:
  // The subtraction keeps `address + size` from overflowing. Fragments are half-open, like the
  // body.
  bool Inside(std::uint64_t address) const {
    const auto& f = side_.function;
    if (address >= f.address && address - f.address < f.size) return true;
    return std::any_of(side_.fragments.begin(), side_.fragments.end(),
                       [&](const CodeSpan& s) { return address >= s.start && address < s.end; });
  }

  // What an address names, the same in both builds when only code moved.
  std::uint64_t Pointed(std::uint64_t address) const {
    // The checks run in order. Named slots such as imports compare by their text, and every
    // address inside this function collapses to 1. Other code becomes 2 and mapped data 3. Any
    // other address stays itself, so it matches only the identical address.
    const BinaryImage& image = side_.image;
    if (const std::string_view* name = image.SlotName(address)) return HashText(*name);
    if (Inside(address)) return 1;
    if (image.CodeAt(address) != nullptr) return 2;
    if (image.SectionHolding(address) != nullptr) return 3;  // data
    return Mix64(4, address);
  }

  std::uint64_t Key(const InstructionFacts& facts, PicTracker& pic) {
    std::uint64_t key = Mix64(facts.mnemonic, facts.shape);
    // A call to a PC thunk contributes no target, so the thunk's address never enters the key.
    const int thunk = facts.flow == FlowKind::kCall ? operands_.PcThunkRegister(facts.branchTarget) : -1;
    const bool thunkCall = thunk >= 0;
    if (!thunkCall &&
        (facts.flow == FlowKind::kCall || facts.flow == FlowKind::kJump || facts.flow == FlowKind::kConditionalJump)) {
      key = Mix64(key, Pointed(facts.branchTarget));
    }
    // Before is consulted before the values are resolved and After runs after them, so an
    // instruction's own effect on the base applies only from the next line.
    const PicBase& picBase = pic.Before(facts);
    for (std::uint8_t v = 0; v < facts.valueCount; ++v) {
      const InstructionValue& value = facts.values[v];
      // The immediate that makes the GOT register's value moves with the code.
      if (pic.SetsBase(facts)) continue;
      const auto address = operands_.AddressOf(value, picBase);
      key = Mix64(key, address ? Pointed(*address) : value.value);
    }
    pic.After(facts, thunk);
    return key;
  }

  // The window is clipped at the span's end, so no instruction is decoded past it. If either
  // decoder fails, one byte is listed and decoding resumes at the next byte. An empty window means
  // no bytes are available there, which ends the span.
  void Decode(const CodeSpan& span, std::vector<Line>& lines) {
    std::uint64_t address = span.start;
    while (address < span.end) {
      const auto bytes = side_.image.CodeBytes(address);
      const auto window = bytes.first(std::min<std::size_t>(bytes.size(), span.end - address));
      Line line;
      InstructionFacts facts;
      if (window.empty() || factsDecoder_.Decode(window, address, facts) <= 0 ||
          text_.Decode(window, address, line.shown) <= 0) {
        // An undecodable byte is listed as such and skipped.
        if (window.empty()) return;
        line.shown.address = address;
        line.shown.length = 1;
        line.shown.bytes.assign(window.begin(), window.begin() + 1);
        line.shown.text = "(bad)";
        facts = InstructionFacts{};
        facts.address = address;
        facts.length = 1;
        facts.mnemonic = 0xBAD;
        // Bad bytes are keyed by their value, so two different bad bytes never compare equal.
        facts.shape = window[0];
      }
      // The name suffix goes only into the shown text. It never reaches the key, so names cannot
      // create differences.
      if (side_.names != nullptr && line.shown.text != "(bad)") {
        line.shown.text += side_.names->Suffix(line.shown.bytes, address);
      }
      address += line.shown.length;
      lines.push_back(std::move(line));
      facts_.push_back(facts);
    }
  }

  const ListedFunction& side_;
  InstructionFactsDecoder factsDecoder_;
  InstructionDecoder text_;
  OperandAddresses operands_;
  std::vector<InstructionFacts> facts_;  // of each line
};

// Each value doubles as the prefix character printed on its line.
enum class Edit : char { kSame = ' ', kRemoved = '-', kAdded = '+' };

// The shortest edit script between the two key sequences (Myers' greedy
// algorithm), or nothing when it takes more than kMaxEdits edits.
std::optional<std::vector<Edit>> EditScript(const std::vector<Line>& a, const std::vector<Line>& b) {
  // `v[offset + k]` holds the furthest x reached on diagonal k = x - y. The offset of most + 1
  // keeps k - 1 and k + 1 in range for every |k| <= most. A copy of `v` is saved before each round
  // d so the path can be walked back. When n + m <= kMaxEdits, a script is always found by d = n +
  // m.
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  const int most = std::min(n + m, kMaxEdits);
  const int offset = most + 1;
  std::vector<int> v(static_cast<std::size_t>(2 * most + 3), 0);
  std::vector<std::vector<int>> trace;
  for (int d = 0; d <= most; ++d) {
    trace.push_back(v);
    for (int k = -d; k <= d; k += 2) {
      int x =
          (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      int y = x - k;
      while (x < n && y < m && a[x].key == b[y].key) ++x, ++y;
      v[offset + k] = x;
      if (x >= n && y >= m) {
        // Walk the trace back into the script.
        std::vector<Edit> script;
        // For example, a = [A] and b = [B] finish at d = 2. At back = 2 the step came down from k
        // = 1, which gives kAdded. At back = 1 it came right from k = 0, which gives kRemoved.
        // After reversing, the script is removed, added.
        for (int back = d; back > 0; --back) {
          const std::vector<int>& previous = trace[back];
          const int kk = x - y;
          const bool down = kk == -back || (kk != back && previous[offset + kk - 1] < previous[offset + kk + 1]);
          const int prevK = down ? kk + 1 : kk - 1;
          const int prevX = previous[offset + prevK];
          const int prevY = prevX - prevK;
          while (x > prevX && y > prevY) script.push_back(Edit::kSame), --x, --y;
          script.push_back(down ? Edit::kAdded : Edit::kRemoved);
          x = prevX;
          y = prevY;
        }
        while (x > 0 && y > 0) script.push_back(Edit::kSame), --x, --y;
        std::reverse(script.begin(), script.end());
        return script;
      }
    }
  }
  return std::nullopt;
}

class ListingText {
 public:
  explicit ListingText(bool colour) : colour_(colour) {}

  void Plain(std::string_view colour, std::string_view text) {
    if (colour_ && !colour.empty()) out_ += colour;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      // Bytes below 0x20, and 0x7F, are written as \xHH, so a line never holds a raw control
      // character, even one from a name.
      if (byte < 0x20 || byte == 0x7F) {
        out_ += "\\x";
        AppendHexByte(byte, out_);
      } else {
        out_ += c;
      }
    }
    if (colour_ && !colour.empty()) out_ += kReset;
    out_ += '\n';
  }

  void Instruction(Edit edit, const Line& line) {
    // The line is built as the edit character, a space, the address, two spaces, the bytes in hex
    // separated by spaces, two spaces and the text. Unchanged lines are uncoloured.
    std::string text(1, static_cast<char>(edit));
    text += ' ';
    text += AddressHex(line.shown.address);
    text += "  ";
    for (std::size_t i = 0; i < line.shown.bytes.size(); ++i) {
      if (i != 0) text += ' ';
      AppendHexByte(line.shown.bytes[i], text);
    }
    text += "  ";
    text += line.shown.text;
    Plain(edit == Edit::kRemoved ? kRed : edit == Edit::kAdded ? kGreen : std::string_view(), text);
  }

  std::string Take() { return std::move(out_); }

 private:
  bool colour_;
  std::string out_;
};

}  // namespace

TargetNames ListingNames(const BinaryImage& image, bool demangle) {
  TargetNameParts parts;
  parts.mode = image.mode;
  const MemorySource source(image.bytes);
  const bool elf = image.format == ImageFormat::kElf;
  // The names of the image model, read again: the build's own model keeps
  // none, as only listings need them.
  const ImageModel named =
      MakeImageModel(elf ? ReadElfImageModel(source, image.bytes.size()).value_or(ImageModelParts{})
                         : ReadPeImageModel(source, image.bytes.size()));
  AddSymbols(named.Symbols(), parts);
  for (const KnownStart& start : image.starts) {
    // PLT entries are added with size 0.
    if (start.source == StartSource::kPlt) parts.names.push_back({start.address, 0, std::string(start.name)});
  }
  AddReferences(elf ? ReadElfReferences(source, image.bytes.size()) : ReadPeReferences(source, image.bytes.size()), elf,
                parts);
  for (const CodeRange& range : image.code) parts.code.Add(range.address, range.end);
  // Finish is called only after every code range has been added.
  parts.code.Finish();
  // The callback captures `image` by reference.
  parts.read = [&image](std::uint64_t address, std::span<std::uint8_t> out) -> std::size_t {
    // As many bytes as lie together in the file from there, halving the ask.
    for (std::size_t size = out.size(); size > 0; size /= 2) {
      const auto bytes = image.BytesAt(address, size);
      if (bytes.empty()) continue;
      std::copy(bytes.begin(), bytes.end(), out.begin());
      return size;
    }
    return 0;
  };
  return TargetNames(std::move(parts), demangle);
}

std::string FunctionListing(const ListedFunction& first, const ListedFunction& second, std::string_view header,
                            int context, bool colour) {
  ListingText out(colour);
  out.Plain(kDim, header);
  const std::vector<Line> a = SideDecoder(first).Lines();
  const std::vector<Line> b = SideDecoder(second).Lines();
  std::vector<Edit> script;
  // If no script is found within kMaxEdits, every line of the first side is removed and then every
  // line of the second is added.
  if (auto found = EditScript(a, b)) {
    script = std::move(*found);
  } else {
    script.assign(a.size(), Edit::kRemoved);
    script.insert(script.end(), b.size(), Edit::kAdded);
  }
  // Positions in each side before each step of the script.
  std::vector<std::size_t> atA(script.size() + 1, 0);
  // For example, the script [same, removed, added] gives atA = 0,1,2,2 and atB = 0,1,1,2.
  std::vector<std::size_t> atB(script.size() + 1, 0);
  for (std::size_t i = 0; i < script.size(); ++i) {
    atA[i + 1] = atA[i] + (script[i] != Edit::kAdded ? 1 : 0);
    atB[i + 1] = atB[i] + (script[i] != Edit::kRemoved ? 1 : 0);
  }
  // A negative context is treated as 0.
  const auto around = static_cast<std::size_t>(std::max(context, 0));
  std::size_t i = 0;
  while (i < script.size()) {
    if (script[i] == Edit::kSame) {
      ++i;
      continue;
    }
    // A hunk: from `around` lines before this change to `around` after the
    // last change that lies within 2 * around lines of the one before it.
    const std::size_t start = i > around ? i - around : 0;
    std::size_t end = i;
    std::size_t sameRun = 0;
    // With around = 3, two changes separated by 6 unchanged lines share a hunk, while 7 unchanged
    // lines split them. The first hunk then ends 3 lines after its last change and the next starts
    // 3 lines before its first, so hunks never overlap.
    for (std::size_t j = i; j < script.size(); ++j) {
      if (script[j] == Edit::kSame) {
        if (++sameRun > 2 * around) break;
      } else {
        sameRun = 0;
        end = j + 1;
      }
    }
    end = std::min(script.size(), end + around);
    // Each side's start is 1-based, and its count is the number of that side's lines the hunk
    // covers.
    out.Plain(kDim, "@@ -" + std::to_string(atA[start] + 1) + "," + std::to_string(atA[end] - atA[start]) + " +" +
                        std::to_string(atB[start] + 1) + "," + std::to_string(atB[end] - atB[start]) + " @@");
    for (std::size_t j = start; j < end; ++j) {
      // Added lines come from the second side. Removed and unchanged lines come from the first, so
      // context shows the first build's addresses and bytes.
      out.Instruction(script[j], script[j] == Edit::kAdded ? b[atB[j]] : a[atA[j]]);
    }
    // The scan resumes at the hunk's end. Any later change lies beyond it, because the hunk only
    // closed after more than 2 * around unchanged lines.
    i = end;
  }
  return out.Take();
}

}  // namespace varomby::functions
