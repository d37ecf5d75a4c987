// Strict RFC 4648 base64 decoding (standard alphabet, canonical padding).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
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

// The number of bytes `text` decodes to, or decode_base64's message for it; nothing is kept.
std::expected<std::size_t, std::string> decoded_base64_size(std::string_view text);

// Takes one piece of decoded bytes; a failure stops the decoding with its message.
using Base64Sink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

// Decodes `text` as decode_base64 does, but hands the bytes to `sink` in order, in pieces of at
// most `piece` bytes (at least 3) through one reused buffer, so that a large text never needs
// its whole output in memory. Answers the number of bytes decoded. A fault in the text is
// found only when decoding reaches it, after the pieces before it went to `sink`: check the
// text with decoded_base64_size first when nothing may be written from a bad one.
std::expected<std::size_t, std::string> decode_base64_in_pieces(std::string_view text,
                                                                std::size_t piece,
                                                                const Base64Sink& sink);

}  // namespace ardel
