#pragma once
// Conversions between code page 936, the program's text (AnsiText), and
// UTF-8, the platform's: the one place that knows how they are made.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/types.h"

namespace varomby {

// Decodes code page 936 bytes to UTF-8. Keeps the converter it opens, so a
// stream of texts pays for the opening once.
class Cp936ToUtf8 {
 public:
  Cp936ToUtf8();
  ~Cp936ToUtf8();
  Cp936ToUtf8(const Cp936ToUtf8&) = delete;
  Cp936ToUtf8& operator=(const Cp936ToUtf8&) = delete;

  // Appends the UTF-8 form of `ansi` to `out`, U+FFFD for each byte that
  // starts no character. With `last` false, a character cut by the end of
  // `ansi` is left out: the number of its bytes there is returned, for the
  // caller to put before the next piece; 0 otherwise.
  std::size_t AppendUtf8(std::string_view ansi, bool last, std::string& out);
  // True when every byte of `bytes` belongs to a character (a lead byte
  // with a trail byte that makes no character with it does not).
  bool DecodesWhole(std::string_view bytes);

 private:
  void* converter_;  // iconv_t, or (void*)-1 when the C library has no code page 936
};

// The UTF-8 text as code page 936; characters without a form there, and
// bytes that are no UTF-8, become '?'. Unchanged when the C library has no
// code page 936.
AnsiText Utf8ToCp936(std::string_view utf8);

}  // namespace varomby
