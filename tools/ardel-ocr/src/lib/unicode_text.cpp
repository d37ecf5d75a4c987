// Character classes and case mappings over ICU, with ASCII fast paths for the common case.
#include "lib/unicode_text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

namespace ardel::ocr::unicode {
namespace {

// True when every byte is below 0x80, which is exactly when the text is all ASCII; to_lower and
// to_upper then change letters byte by byte without calling ICU.
bool is_ascii(std::string_view text) {
    for (unsigned char b : text) {
        if (b >= 0x80) return false;
    }
    return true;
}

// Deleter that lets the static owner below close the shared case map through ICU's own close
// function when the program ends.
struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One shared root-locale case map: ICU's UTF-8 case mapping only reads it, so it is safe to
// share between threads once created.
const UCaseMap* root_case_map() {
    // Initialised once, on the first call, under the language's thread-safe static initialisation.
    // If ICU cannot open the map, the pointer stays null for every later call, and map_case then
    // hands text back unchanged.
    static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UCaseMap, CaseMapCloser> opened(ucasemap_open("", 0, &status));
        return U_SUCCESS(status) ? std::move(opened) : nullptr;
    }();
    return map.get();
}

using CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t,
                                 UErrorCode*);

// Runs an ICU UTF-8 case function into a buffer sized for the worst case. On overflow ICU reports
// the length it needs, and the buffer is resized to that before the retry. Any other failure, or a
// second overflow, returns the input unchanged.
std::string map_case(std::string_view text, CaseFunction function) {
    const UCaseMap* map = root_case_map();
    if (map == nullptr || text.empty()) return std::string(text);
    // A full case mapping grows a character at most threefold; one retry covers any miss.
    std::string out(text.size() * 3 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = function(map, out.data(), static_cast<int32_t>(out.size()),
                                        text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::string(text);
}

}  // namespace

// Bytes below 0x80 return at once with length 1. Anything else goes through ICU's U8_NEXT, which
// advances past the whole sequence or past the ill-formed bytes and yields a negative value on
// error. A well-formed two-byte sequence, for example, gives its scalar with length 2.
Decoded decode_at(std::string_view text, std::size_t at) {
    const auto first = static_cast<unsigned char>(text[at]);
    if (first < 0x80) return {first, 1};
    int32_t i = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    const auto length = static_cast<std::size_t>(i) - at;
    if (c < 0) return {U'\uFFFD', length};
    return {static_cast<char32_t>(c), length};
}

// Scalars below 0x80 take the one-byte path. U8_APPEND flags surrogates and values above U+10FFFF
// as errors, and those are written as the fixed three bytes below instead.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    }
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
    if (error) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buffer, static_cast<std::size_t>(length));
}

bool is_whitespace(char32_t c) {
    // In ASCII, White_Space is exactly TAB through CARRIAGE RETURN plus SPACE, so ICU is consulted
    // only above 0x7F.
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_spacing(char32_t c) { return c == U'\t' || c == U' ' || c == U'\u00A0'; }

bool is_letter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_digit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    // The character's general-category mask is tested against the three number categories in one
    // step.
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_alnum(char32_t c) { return is_letter(c) || is_digit(c); }

bool is_upper(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return u_isUUppercase(static_cast<UChar32>(c));
}

bool is_lower(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z';
    return u_isULowercase(static_cast<UChar32>(c));
}

std::string to_lower(std::string_view text) {
    // ASCII text maps letter by letter with its length unchanged; only text with other bytes goes
    // through ICU and may change length.
    if (is_ascii(text)) {
        std::string out(text);
        for (char& ch : out) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        return out;
    }
    return map_case(text, ucasemap_utf8ToLower);
}

std::string to_upper(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& ch : out) {
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
        return out;
    }
    return map_case(text, ucasemap_utf8ToUpper);
}

// Returns a view into the caller's text, so it is valid only while that text lives. Example: "  ab
// \t" gives begin 2 and end 4, so "ab". Empty or all-whitespace text leaves end equal to begin and
// gives an empty view.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode_at(text, begin);
        if (!is_whitespace(d.value)) break;
        begin += d.length;
    }
    // Scan forward, remembering where the last non-whitespace character ended: decoding
    // backwards through possibly ill-formed UTF-8 is not worth the trouble.
    std::size_t end = begin;
    std::size_t at = begin;
    while (at < text.size()) {
        const Decoded d = decode_at(text, at);
        at += d.length;
        if (!is_whitespace(d.value)) end = at;
    }
    return text.substr(begin, end - begin);
}

}  // namespace ardel::ocr::unicode
