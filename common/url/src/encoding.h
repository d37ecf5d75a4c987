// Code points, UTF-8 and the percent-encode sets of the URL Standard.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ardel::url::detail {

// The percent-encode sets, each a superset of the one before it except where noted.
enum class EncodeSet {
    c0_control,     // C0 controls and everything above U+007E
    fragment,       // c0_control and space " < > `
    query,          // c0_control and space " # < >
    special_query,  // query and '
    path,           // query and ? ^ ` { }
    userinfo,       // path and / : ; = @ [ \ ] ^ |
};

// Whether the ASCII code point `c` (below 0x80) is in `set`; every other code point is.
bool in_encode_set(char32_t c, EncodeSet set);

// Appends the UTF-8 encoding of `c` to `out`.
void append_utf8(std::string& out, char32_t c);

// Appends `c`, UTF-8 percent-encoded with `set`, to `out`.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// The code points of UTF-8 `bytes`; each maximal ill-formed subpart becomes one U+FFFD.
std::u32string decode_utf8(std::string_view bytes);

// `bytes` with every "%" followed by two hex digits replaced by the byte they name.
std::string percent_decode(std::string_view bytes);

inline bool is_ascii_alpha(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }
inline int hex_value(char32_t c) {
    return is_ascii_digit(c) ? static_cast<int>(c - '0') : static_cast<int>((c | 0x20) - 'a' + 10);
}

}  // namespace ardel::url::detail
