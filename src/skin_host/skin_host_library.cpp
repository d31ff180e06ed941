/*
 * Implements SkinHost. Each host function checks its arguments and, when they are in range, stores
 * them in pending_, a SkinParameters collection. HostApplySkin orders the gradient stops, hands
 * the collection to the styler and empties it, so each apply starts from nothing. HostRemoveSkin
 * only forwards to the styler. Every body returns kUsed (1) when it stored its arguments and
 * kIgnored (0) when it left pending_ as it was.
 */
#include "skin_host/skin_host_library.h"

#include <algorithm>
#include <utility>

#include "memmodule/machine/memory_access.h"

namespace varomby {
namespace {

constexpr std::uint32_t kUsed = 1;
constexpr std::uint32_t kIgnored = 0;
// Upper limits: a point size above 72 or a metric above 64 makes the call ignored.
constexpr std::uint32_t kMaxPointSize = 72;
constexpr std::uint32_t kMaxMetric = 64;

using Body = decltype(HostFunction::body);

// Arguments are taken from the stack, and the caller removes them, as calleePopsArguments is
// false.
HostFunction Cdecl(std::string name, int arguments, Body body) {
  HostFunction function;
  function.name = std::move(name);
  function.stackArguments = arguments;
  function.calleePopsArguments = false;
  function.body = std::move(body);
  return function;
}

}  // namespace

std::uint32_t SkinHost::SetColor(std::uint32_t role, std::uint32_t rgb) {
  // The limit rejects any bit in the top byte, so 0x01000000 is ignored while 0x00FFFFFF is
  // stored.
  if (role >= pending_.colors.size() || rgb > 0xFFFFFFu) return kIgnored;
  pending_.colors[role] = rgb;
  return kUsed;
}

std::uint32_t SkinHost::SetFont(std::uint32_t role, std::string family, std::uint32_t pointSize, std::uint32_t weight) {
  // Point sizes from 1 to 72 and weights from 100 to 900, both inclusive, are accepted, together
  // with a non-empty family.
  if (role >= pending_.fonts.size() || family.empty() || pointSize == 0 || pointSize > kMaxPointSize || weight < 100 ||
      weight > 900)
    return kIgnored;
  pending_.fonts[role] = SkinFont{std::move(family), static_cast<int>(pointSize), static_cast<int>(weight)};
  return kUsed;
}

std::uint32_t SkinHost::SetMetric(std::uint32_t id, std::uint32_t value) {
  if (id >= pending_.metrics.size() || value > kMaxMetric) return kIgnored;
  pending_.metrics[id] = static_cast<int>(value);
  return kUsed;
}

std::uint32_t SkinHost::SetGradientStop(std::uint32_t gradient, std::uint32_t index, std::uint32_t position,
                                        std::uint32_t rgb) {
  if (gradient >= pending_.gradients.size() || index >= VSKN_MAX_GRADIENT_STOPS || position > 255 || rgb > 0xFFFFFFu)
    return kIgnored;
  auto& stops = pending_.gradients[gradient];
  // With two stops held, index 0 or 1 overwrites a stop, index 2 appends one, and index 3 is
  // ignored. Gaps are never created.
  if (index > stops.size()) return kIgnored;  // stops arrive in order
  if (index == stops.size()) stops.emplace_back();
  stops[index] = GradientStop{static_cast<int>(position), rgb};
  return kUsed;
}

std::uint32_t SkinHost::Apply() {
  // The sort is stable, so stops at equal positions keep the order they arrived in.
  for (auto& stops : pending_.gradients)
    std::stable_sort(stops.begin(), stops.end(),
                     [](const GradientStop& a, const GradientStop& b) { return a.position < b.position; });
  styler_->ApplySkin(pending_);
  // Clearing here stops one apply's values from carrying into the next, whose unset entries keep
  // the window's own look.
  pending_ = SkinParameters{};
  return kUsed;
}

std::uint32_t SkinHost::Remove() {
  styler_->RemoveSkin();
  return kUsed;
}

HostLibrary SkinHost::Library() {
  HostLibrary library;
  library.name = VARSKIN_HOST_LIBRARY;
  library.functions.push_back(
      Cdecl("HostSetColor", 2, [this](auto args, AddressSpace32&) { return SetColor(args[0], args[1]); }));
  library.functions.push_back(Cdecl("HostSetFont", 4, [this](auto args, AddressSpace32& memory) {
    // A family name of at most VSKN_MAX_FONT_NAME bytes, then its NUL.
    auto family = ReadCString(memory, args[1], VSKN_MAX_FONT_NAME + 1);
    // A name that cannot be read ignores the whole call, and the font role keeps its earlier
    // value.
    return family ? SetFont(args[0], std::move(*family), args[2], args[3]) : kIgnored;
  }));
  library.functions.push_back(
      Cdecl("HostSetMetric", 2, [this](auto args, AddressSpace32&) { return SetMetric(args[0], args[1]); }));
  library.functions.push_back(Cdecl("HostSetGradientStop", 4, [this](auto args, AddressSpace32&) {
    return SetGradientStop(args[0], args[1], args[2], args[3]);
  }));
  library.functions.push_back(Cdecl("HostApplySkin", 0, [this](auto, AddressSpace32&) { return Apply(); }));
  library.functions.push_back(Cdecl("HostRemoveSkin", 0, [this](auto, AddressSpace32&) { return Remove(); }));
  return library;
}

}  // namespace varomby
