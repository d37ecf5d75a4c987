// Double-quoted literal form of a text, for log lines and error lines.
#pragma once

#include <string>
#include <string_view>

namespace ardel {

// Returns `text` (UTF-8) between double quotes. Inside, a backslash and a double quote are
// preceded by a backslash; TAB, CR, LF and NUL become \t, \r, \n and \0; any other character
// that is not printable (control and format characters, separators other than SPACE,
// unassigned and private-use code points) becomes \u{hex} in lower case without leading
// zeros. Bytes that are not valid UTF-8 are written as \u{fffd}.
std::string quote_literal(std::string_view text);

}  // namespace ardel
