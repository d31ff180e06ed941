// POSIX file names are UTF-8 bytes.
#include <algorithm>

#include "common/file_name_text.h"
#include "common/text_encoding.h"

namespace varomby {

AnsiText FileNameText(const std::string& fileName) {
  const bool ascii =
      std::all_of(fileName.begin(), fileName.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? fileName : Utf8ToCp936(fileName);
}

}  // namespace varomby
