#include "common/demangle.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace varomby {
namespace {

// The runtime's text for a whole mangled name, or nothing.
std::optional<std::string> RuntimeDemangled(const std::string& mangled) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                    std::free);
  if (status != 0 || text == nullptr) return std::nullopt;
  return std::string(text.get());
}

// `core` (a mangled name, perhaps followed by GCC's clone suffixes such as
// `.constprop.0`) demangled, the suffixes kept.
std::optional<std::string> DemangledCore(std::string_view core) {
  if (auto text = RuntimeDemangled(std::string(core))) return text;
  const std::size_t dot = core.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto text = RuntimeDemangled(std::string(core.substr(0, dot)));
  if (!text) return std::nullopt;
  return *text + std::string(core.substr(dot));
}

}  // namespace

std::string DemangledName(std::string_view name) {
  std::string_view mangled = name;
  if (mangled.starts_with("__Z")) mangled.remove_prefix(1);
  if (!mangled.starts_with("_Z")) return std::string(name);
  const std::size_t at = mangled.find('@');
  const std::string_view core = mangled.substr(0, at);
  const std::string_view suffix = at == std::string_view::npos ? std::string_view() : mangled.substr(at);
  const auto text = DemangledCore(core);
  if (!text) return std::string(name);
  return *text + std::string(suffix);
}

}  // namespace varomby
