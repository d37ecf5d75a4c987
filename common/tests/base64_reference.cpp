// Reference strict base64 decoder: one symbol at a time, every rule spelled out in order.
#include "base64_reference.h"

#include <algorithm>
#include <array>
#include <string>

namespace ardel::testing {
namespace {

constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    t.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return t;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64_reference(
    std::string_view text) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t len = text.size();
    const std::size_t rem = len % 4;

    // A single stray symbol at the end (a trailing newline, say) is reported as the bad symbol
    // it is rather than as a length problem.
    if (rem == 1 && in[len - 1] != kPad && kTable[in[len - 1]] == kInvalid) {
        return std::unexpected(invalid_symbol(len - 1, in[len - 1]));
    }

    // Every complete quad but the last can hold neither padding nor any other foreign byte;
    // the last group (complete or not) is checked separately because it may carry padding.
    const std::size_t body = len - rem - (rem == 0 && len > 0 ? 4 : 0);
    std::vector<std::uint8_t> out;
    out.reserve(len / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const std::uint8_t v = kTable[in[i + j]];
            if (v == kInvalid) return std::unexpected(invalid_symbol(i + j, in[i + j]));
            n = n << 6 | v;
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }

    // The final group: up to four symbols, possibly ending in padding.
    std::array<std::uint8_t, 4> morsels{};
    std::size_t symbols = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    unsigned char last_symbol = 0;
    for (std::size_t k = 0; body + k < len; ++k) {
        const unsigned char b = in[body + k];
        if (b == kPad) {
            // Padding may only follow at least two symbols of the group.
            if (k < 2) return std::unexpected(invalid_symbol(body + k, b));
            if (pads == 0) first_pad = k;
            ++pads;
            continue;
        }
        // A symbol after padding: the padding was in the wrong place.
        if (pads > 0) return std::unexpected(invalid_symbol(body + first_pad, kPad));
        const std::uint8_t v = kTable[b];
        if (v == kInvalid) return std::unexpected(invalid_symbol(body + k, b));
        morsels[symbols++] = v;
        last_symbol = b;
    }
    if (len > 0 && symbols < 2) {
        return std::unexpected("Invalid input length: " + std::to_string(body + symbols));
    }
    if ((pads + symbols) % 4 != 0) return std::unexpected(std::string("Invalid padding"));
    if (symbols == 0) return out;

    const std::size_t bytes = symbols * 6 / 8;
    const std::uint32_t n = std::uint32_t{morsels[0]} << 26 | std::uint32_t{morsels[1]} << 20 |
                            std::uint32_t{morsels[2]} << 14 | std::uint32_t{morsels[3]} << 8;
    // Bits beyond the last whole byte must be zero, or the text is not canonical.
    const std::uint32_t unused = ~std::uint32_t{0} >> (bytes * 8);
    if ((n & unused) != 0) {
        return std::unexpected("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                               std::to_string(body + symbols - 1) + ".");
    }
    for (std::size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * i)));
    }
    return out;
}

std::string encode_base64_reference(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = std::min<std::size_t>(bytes.size() - i, 3);
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (left > 1) n |= std::uint32_t{bytes[i + 1]} << 8;
        if (left > 2) n |= bytes[i + 2];
        text.push_back(kAlphabet[n >> 18 & 63]);
        text.push_back(kAlphabet[n >> 12 & 63]);
        text.push_back(left > 1 ? kAlphabet[n >> 6 & 63] : kPad);
        text.push_back(left > 2 ? kAlphabet[n & 63] : kPad);
    }
    return text;
}

}  // namespace ardel::testing
