// Reads an encoded image's format and dimensions from its header, without decoding it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace ardel::ocr::engine {

struct ImageHeader {
    const char* format = "";  // "PNG", "JPEG", "BMP", "WebP", "TIFF", "PNM"
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The format is recognised from the leading bytes, as the decoders recognise it. Fails with
// a message when the format is not one of the above or its header is cut short or malformed.
std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> data);

// The most memory one decoded image may take: 512 MiB.
inline constexpr std::uint64_t max_decoded_image_bytes = 512ull * 1024 * 1024;

}  // namespace ardel::ocr::engine
