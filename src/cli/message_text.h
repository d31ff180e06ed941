#pragma once
// Escaping of the texts that varomby-cli's messages echo (paths, options,
// export names), so that a message stays one line and no control byte
// reaches the terminal.
#include <string>
#include <string_view>

namespace varomby::cli {

// `text` with every byte below 0x20 and 0x7F written as \xHH (upper-case
// hex) and a backslash as \\; every other byte, UTF-8 included, unchanged.
std::string EscapeMessageText(std::string_view text);

}  // namespace varomby::cli
