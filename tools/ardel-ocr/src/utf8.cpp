// UTF-8 checks and conversions on ICU's decoding macros.
#include "utf8.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace ardel::ocr {

// U8_NEXT sets c to a negative value for an ill-formed sequence, so the first bad sequence ends
// the check. Empty input is valid.
bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    // Values beyond U+10FFFF and surrogate values cannot be encoded in UTF-8, so they are written
    // as U+FFFD instead.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    // Encodes with 1 to 4 bytes depending on the range; for example, U+00E9 becomes 0xC3 0xA9.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string to_valid_utf8(std::string_view bytes) {
    // Valid input is returned as a copy, so the byte-by-byte rebuild below runs only when repair
    // is needed.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < length) {
        const std::int64_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // Each ill-formed sequence that U8_NEXT steps over becomes one U+FFFD (three bytes);
        // well-formed characters are copied as their original bytes.
        if (c < 0) {
            append_utf8(out, 0xFFFD);
        } else {
            out.append(
                bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

}  // namespace ardel::ocr
