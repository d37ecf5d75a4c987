// UTF-8 checks and lossy conversion shared by both programs.
#pragma once

#include <string>
#include <string_view>

namespace ardel {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with each maximal ill-formed subpart replaced by one U+FFFD, so that text from the
// command line, a request or a library can always be shown or written as JSON.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace ardel
