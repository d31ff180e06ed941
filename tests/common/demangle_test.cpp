// C++ names demangled by the runtime's demangler; every other name as it is.
#include "common/demangle.h"

#include <gtest/gtest.h>

namespace varomby {
namespace {

TEST(DemangledName, ItaniumNamesDemangledOthersKept) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"_ZN3app4mainEv", "app::main()"},
      {"_Z6lengthPKc", "length(char const*)"},
      {"_Z6lengthPKc@plt", "length(char const*)@plt"},             // a PLT entry's suffix kept
      {"_Z6lengthPKc.cold", "length(char const*) [clone .cold]"},  // a clone, as the runtime shows it
      {"_Z6lengthPKc.constprop.0", "length(char const*) [clone .constprop.0]"},
      {"__Z6lengthPKc", "length(char const*)"},    // 32-bit Windows' leading underscore
      {"?length@@YAHPBD@Z", "?length@@YAHPBD@Z"},  // MSVC-decorated: as it is
      {"memcpy", "memcpy"},
      {"_Zjunk", "_Zjunk"},  // not a mangled name after all
      {"KERNEL32.dll!GetProcAddress", "KERNEL32.dll!GetProcAddress"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DemangledName(c.name), c.shown) << c.name;
}

}  // namespace
}  // namespace varomby
