// The first, plainly written strict base64 decoder, kept as the oracle that the fast decoder
// in common/src/base64.cpp is checked against, and a canonical encoder to make valid texts
// (tests, the fuzz target and the benchmark only).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <span>
#include <vector>

namespace ardel::testing {

// Same contract as ardel::decode_base64: the same value or the same message for every input.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_reference(
    std::string_view text);

// The canonical standard-alphabet encoding of `bytes`, padded with "=".
std::string encode_base64_reference(std::span<const std::uint8_t> bytes);

}  // namespace ardel::testing
