// Keys, percent-decoding and lossy UTF-8 for the front-end file store.
#include "context/store_path.h"

#include <cstdint>

#include "ardel/utf8.h"

namespace ardel::desktop {

// Accepts only 0 to 9, a to f and A to F. percent_decode_lossy tests for -1 before it uses a
// value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parts are not normalised. "a\b.js" gives "/a/b.js", "./x" gives "/./x", and an empty path gives
// "/".
std::string form_store_key(std::string_view path) {
    std::string key = "/";
    key.reserve(path.size() + 1);
    for (char c : path) key += c == '\\' ? '/' : c;
    return key;
}

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The two digits must lie inside the text, so a "%4" at the end, or "%zz" anywhere, is
        // copied as is. "a%2Fb" decodes to "a/b".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    // Decoded bytes can form invalid UTF-8, and to_valid_utf8 makes the result valid.
    return ardel::to_valid_utf8(bytes);
}

}  // namespace ardel::desktop
