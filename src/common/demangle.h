#pragma once
// C++ names as people read them: Itanium-mangled names (`_ZN3app4mainEv`)
// demangled by the C++ runtime's own demangler, the same on every platform.
#include <string>
#include <string_view>

namespace varomby {

// `name` demangled when it is an Itanium C++ name (`_Z...`, or `__Z...` as
// 32-bit Windows compilers prefix it), keeping a suffix such as `@plt`,
// `@GLIBC_2.2.5` or a clone's `.cold`; any other name, MSVC-decorated
// ones (`?name@@YAXXZ`) included, as it is.
std::string DemangledName(std::string_view name);

}  // namespace varomby
