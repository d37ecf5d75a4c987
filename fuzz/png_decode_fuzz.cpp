// Fuzz target of the direct PNG decoder, against OpenCV's colour read of the same file.
// The first byte picks how the rest becomes a file: as it is; with every chunk's CRC set right
// (so that the walk gets past the checks); or built whole from a few header bytes and raw,
// filtered rows, compressed and wrapped in correct chunks. Oracle: the decoder never reads
// outside the data (ASan); whenever it gives an image, OpenCV gives the same size and the same
// RGB bytes; and a file built whole, which OpenCV reads, the decoder reads too.
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

#include "engine/png_decode.h"

namespace {

using ardel::ocr::engine::decode_common_png;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const char* what, std::size_t size) {
    std::fprintf(stderr, "png decode fuzz: %s (%zu bytes)\n", what, size);
    std::abort();
}

std::uint32_t get32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void set32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i));
}

void put32(Bytes& out, std::uint32_t v) {
    out.resize(out.size() + 4);
    set32(out.data() + out.size() - 4, v);
}

void put_chunk(Bytes& out, const char* type, const Bytes& body) {
    put32(out, std::uint32_t(body.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    put32(out, libdeflate_crc32(0, out.data() + start, body.size() + 4));
}

// Sets the CRC of every whole chunk after the signature.
void repair_crcs(Bytes& png) {
    for (std::size_t at = 8; png.size() >= 12 && at <= png.size() - 12;) {
        const std::uint32_t length = get32(png.data() + at);
        if (length > png.size() - at - 12) break;
        set32(png.data() + at + 8 + length, libdeflate_crc32(0, png.data() + at + 4, length + 4));
        at += 12 + std::size_t(length);
    }
}

// A whole, correct file from the input: width and height up to 48, a colour type, a palette of
// 256 colours from the input for type 3, optional tRNS and gAMA, and rows filtered with valid
// filter types, compressed at a level from the input and split into IDAT chunks.
Bytes build(const std::uint8_t* d, std::size_t n) {
    auto byte = [&](std::size_t i) -> std::uint8_t { return n ? d[i % n] : std::uint8_t(i * 31); };
    const std::uint32_t width = byte(0) % 48 + 1, height = byte(1) % 48 + 1;
    static constexpr int colours[] = {0, 2, 3, 4, 6};
    static constexpr unsigned channels_of[] = {1, 3, 1, 2, 4};
    const unsigned kind = byte(2) % 5;
    const int colour = colours[kind];
    const unsigned channels = channels_of[kind];
    const std::uint8_t flags = byte(3);

    Bytes raw;
    std::size_t at = 4;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(std::uint8_t(byte(at++) % 5));
        for (std::size_t i = 0; i < std::size_t(width) * channels; ++i) raw.push_back(byte(at++));
    }
    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(flags % 13), libdeflate_free_compressor);
    Bytes stream(libdeflate_zlib_compress_bound(compressor.get(), raw.size()));
    stream.resize(libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), stream.data(),
                                           stream.size()));

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put32(header, width);
    put32(header, height);
    for (int v : {8, colour, 0, 0, 0}) header.push_back(std::uint8_t(v));
    put_chunk(png, "IHDR", header);
    if (colour == 3 || (flags & 0x10)) {
        Bytes palette;
        for (std::size_t i = 0; i < 256 * 3; ++i) palette.push_back(byte(at + i));
        if (colour == 3 || colour == 2 || colour == 6) put_chunk(png, "PLTE", palette);
    }
    if (flags & 0x20) put_chunk(png, "tRNS", colour == 2 ? Bytes{0, 1, 0, 2, 0, 3} : Bytes{0, 7});
    if (flags & 0x40) put_chunk(png, "gAMA", {0, 0, 0x40, 0});
    const std::size_t part = (flags & 0x80) ? 5 : stream.size();
    for (std::size_t i = 0; i < stream.size(); i += part)
        put_chunk(png, "IDAT", Bytes(stream.begin() + long(i),
                                     stream.begin() + long(std::min(stream.size(), i + part))));
    put_chunk(png, "IEND", {});
    return png;
}

// OpenCV's colour read, as RGB; nothing when it fails.
std::optional<Bytes> opencv_read(const Bytes& png, int& width, int& height) {
    try {
        const cv::Mat encoded(1, int(png.size()), CV_8U, const_cast<std::uint8_t*>(png.data()));
        const cv::Mat bgr = cv::imdecode(encoded, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        if (bgr.empty() || bgr.type() != CV_8UC3) return std::nullopt;
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        width = rgb.cols;
        height = rgb.rows;
        return Bytes(rgb.data, rgb.data + rgb.total() * 3);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int mode = data[0] % 3;
    Bytes png = mode == 2 ? build(data + 1, size - 1) : Bytes(data + 1, data + size);
    if (mode == 1) repair_crcs(png);

    // The decoder on an exact copy, so that ASan sees any read past the end.
    const auto exact = std::make_unique<std::uint8_t[]>(png.size() + (png.empty() ? 1 : 0));
    std::copy(png.begin(), png.end(), exact.get());
    const auto image = decode_common_png(std::span<const std::uint8_t>(exact.get(), png.size()));
    if (!image && mode != 2) return 0;

    int width = 0, height = 0;
    const auto reference = opencv_read(png, width, height);
    if (!image) {
        if (reference) fail("a whole, correct file that OpenCV reads was refused", size);
        return 0;
    }
    if (!reference) fail("an image where OpenCV fails", size);
    if (image->width != std::uint32_t(width) || image->height != std::uint32_t(height))
        fail("a size other than OpenCV's", size);
    if (image->rgb != *reference) fail("pixels other than OpenCV's", size);
    return 0;
}
