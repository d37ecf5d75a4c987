// A direct decoder for the common forms of PNG, the format the desktop program sends tiles in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ardel::ocr::engine {

// The pixels of a PNG file as 8-bit RGB, row after row from the top (3 bytes a pixel), for the
// forms this decoder takes: not interlaced, 8 bits a sample, grey, RGB, grey and alpha, RGBA or
// a palette of up to 256 colours, every chunk's CRC and the data's Adler-32 right, no unknown
// critical chunk and nothing after IEND. Alpha is dropped (not composited), grey is copied
// into all three channels, and transparency, gamma and background chunks change nothing: the
// same bytes as OpenCV's colour read of the same file.
//
// Nothing for any other file, damaged or not, and for anything this decoder is unsure of: the
// caller hands those to the general decoder, which gives its own result or message. Sizes
// are checked before any pixel memory is taken (at most 512 MiB of RGB, 1,000,000 pixels a
// side, and no more than the compressed data can hold); nothing is read outside `data`.
struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
};
std::optional<DecodedPng> decode_common_png(std::span<const std::uint8_t> data);

}  // namespace ardel::ocr::engine
