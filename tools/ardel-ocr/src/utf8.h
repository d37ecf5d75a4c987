// UTF-8 checks and conversions used by the program's readers and its report writer.
#pragma once

#include <string>
#include <string_view>

namespace ardel::ocr {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, so that text taken from the
// command line or from a library can always be written as JSON.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace ardel::ocr
