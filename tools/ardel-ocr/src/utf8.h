// UTF-8 checks and conversions used by the program's readers and its report writer.
#pragma once

#include <string>
#include <string_view>

namespace ardel::ocr {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The bytes with every ill-formed sequence replaced by U+FFFD, so that text taken from the
// command line or from a library can always be written as JSON.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace ardel::ocr
