// Unicode scalar values of UTF-8 text, their character classes and full case mappings (ICU).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ardel::ocr::unicode {

// A decoded scalar value and the number of bytes it took. Ill-formed UTF-8 decodes as U+FFFD
// spanning the bytes of the ill-formed sequence, so callers can still copy the original bytes.
struct Decoded {
    char32_t value;
    std::size_t length;
};

// Decodes the scalar value that starts at byte `at` of the text (at < text.size()).
Decoded decode_at(std::string_view text, std::size_t at);

// Appends the UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t c);

// White_Space property.
bool is_whitespace(char32_t c);
// TAB, SPACE and NO-BREAK SPACE only.
bool is_spacing(char32_t c);
// Alphabetic property.
bool is_letter(char32_t c);
// General category Nd, Nl or No.
bool is_digit(char32_t c);
// A letter or a digit.
bool is_alnum(char32_t c);
// Uppercase and Lowercase properties.
bool is_upper(char32_t c);
bool is_lower(char32_t c);

// Full Unicode case mappings of a whole string (root locale): one character may become several,
// and a capital sigma at the end of a word lower-cases to the final sigma.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The text without White_Space at either end.
std::string_view trim(std::string_view text);

}  // namespace ardel::ocr::unicode
