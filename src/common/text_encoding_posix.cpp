// The C library's iconv converts between code page 936 and UTF-8.
#include <iconv.h>

#include <cerrno>

#include "common/text_encoding.h"

namespace varomby {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

void AppendAsciiOrReplacement(std::string_view ansi, std::string& out) {
  for (const char c : ansi) {
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
    } else {
      out += kReplacement;
    }
  }
}

}  // namespace

Cp936ToUtf8::Cp936ToUtf8() : converter_(iconv_open("UTF-8", "CP936")) {}

Cp936ToUtf8::~Cp936ToUtf8() {
  if (static_cast<iconv_t>(converter_) != kNoConverter) iconv_close(static_cast<iconv_t>(converter_));
}

std::size_t Cp936ToUtf8::AppendUtf8(std::string_view ansi, bool last, std::string& out) {
  const auto converter = static_cast<iconv_t>(converter_);
  if (converter == kNoConverter) {
    AppendAsciiOrReplacement(ansi, out);
    return 0;
  }
  char buffer[4096];
  char* in = const_cast<char*>(ansi.data());
  std::size_t inLeft = ansi.size();
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if (errno == EINVAL && !last) return inLeft;  // a character cut by the end: it completes with the next piece
    // An invalid or incomplete sequence: replace its first byte, go on after it.
    out += kReplacement;
    ++in;
    --inLeft;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  return 0;
}

bool Cp936ToUtf8::DecodesWhole(std::string_view bytes) {
  const auto converter = static_cast<iconv_t>(converter_);
  if (converter == kNoConverter) return false;
  char buffer[256];
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  std::size_t result = 0;
  do {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
  } while (result == static_cast<std::size_t>(-1) && errno == E2BIG);
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  return result != static_cast<std::size_t>(-1) && inLeft == 0;
}

AnsiText Utf8ToCp936(std::string_view utf8) {
  iconv_t converter = iconv_open("CP936", "UTF-8");
  if (converter == kNoConverter) return AnsiText(utf8);
  AnsiText result;
  std::string input(utf8);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char buffer[256];
  while (inLeft > 0) {
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
    result.append(buffer, static_cast<std::size_t>(out - buffer));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A byte that is no UTF-8, or a character without a code page 936
      // form: '?' in its place, and on after it.
      result.push_back('?');
      ++in;
      --inLeft;
      while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
        ++in;
        --inLeft;
      }
    }
  }
  iconv_close(converter);
  return result;
}

}  // namespace varomby
