// Strict RFC 4648 base64 decoding (standard alphabet, canonical padding).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ardel {

// Decodes `text` as base64 with the standard alphabet. The text must be exactly what a
// canonical encoder writes: "=" padding to a multiple of four, the last symbol's unused bits
// zero, and no other character (white space and line breaks included). On failure the error
// is one of: "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {length}",
// "Invalid last symbol {byte}, offset {offset}." or "Invalid padding".
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

}  // namespace ardel
