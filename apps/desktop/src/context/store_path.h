// Path handling shared by the file-store generator and the store: keys, percent-decoding,
// lossy UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace ardel::desktop {

// "/" followed by the parts of `path` joined by "/"; "/" and "\" both separate parts, empty,
// "." and ".." parts are kept as they are.
std::string form_store_key(std::string_view path);

// The value of one hexadecimal digit (either case), or -1 for any other character.
int hex_value(char c);


// Decodes every "%XY" (two hex digits) to its byte and reads the result as UTF-8, lossily.
// A "%" without two hex digits after it stays as it is.
std::string percent_decode_lossy(std::string_view text);

}  // namespace ardel::desktop
