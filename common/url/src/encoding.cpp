// Code points, UTF-8 and the percent-encode sets of the URL Standard.
#include "encoding.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace ardel::url::detail {
namespace {

using AsciiSet = std::array<bool, 128>;

// Takes `set` by value and marks each character of `extra`, so the constants below are built at
// compile time by chaining each set from an earlier one.
constexpr AsciiSet with(AsciiSet set, std::string_view extra) {
    for (char c : extra) set[static_cast<unsigned char>(c)] = true;
    return set;
}

// Only 0x00 to 0x1F and 0x7F are marked; code points from 0x80 upward are never looked up here,
// because in_encode_set reports them as members before indexing the 128-entry table.
constexpr AsciiSet make_c0_control() {
    AsciiSet set{};
    for (int c = 0; c < 0x20; ++c) set[static_cast<std::size_t>(c)] = true;
    set[0x7F] = true;  // above U+007E
    return set;
}

constexpr AsciiSet kC0Control = make_c0_control();
constexpr AsciiSet kFragment = with(kC0Control, " \"<>`");
constexpr AsciiSet kQuery = with(kC0Control, " \"#<>");
constexpr AsciiSet kSpecialQuery = with(kQuery, "'");
constexpr AsciiSet kPath = with(kQuery, "?^`{}");
constexpr AsciiSet kUserinfo = with(kPath, "/:;=@[\\]^|");

// The return after the switch covers an EncodeSet value outside the named enumerators, for which
// the widest set is used.
const AsciiSet& table(EncodeSet set) {
    switch (set) {
        case EncodeSet::c0_control:
            return kC0Control;
        case EncodeSet::fragment:
            return kFragment;
        case EncodeSet::query:
            return kQuery;
        case EncodeSet::special_query:
            return kSpecialQuery;
        case EncodeSet::path:
            return kPath;
        case EncodeSet::userinfo:
            return kUserinfo;
    }
    return kUserinfo;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

// The `c >= 0x80` test short-circuits, so the table is only indexed below 128.
bool in_encode_set(char32_t c, EncodeSet set) { return c >= 0x80 || table(set)[c]; }

// Standard UTF-8 byte layout by range; for U+00E9, 0xE9 >> 6 is 3 giving 0xC3 and 0xE9 & 0x3F is
// 0x29 giving 0xA9. The value is not checked for surrogates or for values above 0x10FFFF.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Only ASCII can reach the plain append, since every code point from 0x80 is in every set;
// otherwise each UTF-8 byte becomes "%XX" in upper-case hex, so U+00E9 gives "%C3%A9".
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char byte : bytes) {
        out += '%';
        out += kUpperHex[byte >> 4];
        out += kUpperHex[byte & 0xF];
    }
}

// The input length is reserved as an upper bound, since every code point takes at least one byte;
// U8_NEXT advances `i` and sets a negative `c` for an ill-formed sequence.
std::u32string decode_utf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < length) {
        UChar32 c;
        // ICU stops an ill-formed sequence at its maximal subpart, so each gets one U+FFFD.
        U8_NEXT(s, i, length, c);
        out += c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
    }
    return out;
}

// A "%" is decoded only when two hex digits follow it: "%41" gives "A", while "%zz" or a "%4" at
// the end is copied unchanged. The resulting bytes need not be UTF-8.
std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() &&
            is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 1])) &&
            is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(bytes[i + 2])));
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

}  // namespace ardel::url::detail
