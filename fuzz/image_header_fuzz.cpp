// Fuzz target of the image header reader, which learns an image's size before it is decoded.
// Oracle: the reader never reads outside the data (ASan), names a format only when the data
// begins with that format's signature, gives the same answer when more bytes follow a header
// it accepted, and reads back the size written into a well-formed header of every format.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image_header.h"

namespace {

using ardel::ocr::engine::ImageHeader;
using ardel::ocr::engine::read_image_header;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const char* what, const Bytes& data) {
    std::fprintf(stderr, "image header fuzz: %s (%zu bytes)\n", what, data.size());
    std::abort();
}

bool begins(const Bytes& d, std::string_view magic, std::size_t at = 0) {
    return d.size() >= at + magic.size() && std::memcmp(d.data() + at, magic.data(), magic.size()) == 0;
}

bool signature_fits(const Bytes& d, std::string_view format) {
    if (format == "PNG") return begins(d, "\x89PNG\r\n\x1a\n");
    if (format == "JPEG") return begins(d, "\xFF\xD8\xFF");
    if (format == "BMP") return begins(d, "BM");
    if (format == "WebP") return begins(d, "RIFF") && begins(d, "WEBP", 8);
    if (format == "TIFF")
        return begins(d, std::string_view("II*\0", 4)) || begins(d, std::string_view("MM\0*", 4));
    if (format == "PNM") return d.size() >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6';
    return false;
}

void check(const Bytes& data) {
    const auto header = read_image_header(data);
    if (!header) {
        if (header.error().empty()) fail("a failure without a message", data);
        return;
    }
    if (!signature_fits(data, header->format)) fail("a format without its signature", data);
    Bytes longer = data;
    longer.insert(longer.end(), {0x00, 0xFF, '7', ' ', 0x2F, 0x9D});
    const auto again = read_image_header(longer);
    // A PNM's height may run on into digits that follow it; every other header is complete.
    if (std::string_view(header->format) != "PNM" &&
        (!again || std::string_view(again->format) != header->format ||
         again->width != header->width || again->height != header->height))
        fail("more bytes after an accepted header changed the answer", data);
}

void put_be(Bytes& d, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) d[at + std::size_t(i)] = std::uint8_t(v >> (8 * (n - 1 - i)));
}
void put_le(Bytes& d, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) d[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// Well-formed headers of each format for a size taken from the input, read back exactly.
void round_trip(const std::uint8_t* data, std::size_t size) {
    std::uint64_t seed = 0;
    for (std::size_t i = 0; i < size && i < 8; ++i) seed |= std::uint64_t(data[i]) << (8 * i);
    const std::uint64_t w16 = 1 + (seed & 0x3FFF), h16 = 1 + ((seed >> 14) & 0x3FFF);
    const std::uint64_t w32 = 1 + (seed & 0xFFFFFFF), h32 = 1 + ((seed >> 28) & 0xFFFFFFF);
    auto expect = [&](const Bytes& d, const char* format, std::uint64_t w, std::uint64_t h) {
        const auto got = read_image_header(d);
        if (!got || std::string_view(got->format) != format || got->width != w ||
            got->height != h)
            fail(format, d);
    };
    Bytes png(24, 0);
    std::memcpy(png.data(), "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    put_be(png, 16, w32, 4);
    put_be(png, 20, h32, 4);
    expect(png, "PNG", w32, h32);
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00,
                  0xFF, 0xC0, 0x00, 0x0B, 0x08, 0, 0, 0, 0, 0x01, 0x01, 0x11, 0x00};
    put_be(jpeg, 13, h16 & 0xFFFF, 2);
    put_be(jpeg, 15, w16 & 0xFFFF, 2);
    expect(jpeg, "JPEG", w16 & 0xFFFF, h16 & 0xFFFF);
    Bytes bmp(54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    put_le(bmp, 14, 40, 4);
    put_le(bmp, 18, w16, 4);
    put_le(bmp, 22, std::uint64_t(-std::int64_t(h16)), 4);  // rows stored top-down
    expect(bmp, "BMP", w16, h16);
    Bytes webp(30, 0);
    std::memcpy(webp.data(), "RIFF\0\0\0\0WEBPVP8X", 16);
    put_le(webp, 24, w16 - 1, 3);
    put_le(webp, 27, h16 - 1, 3);
    expect(webp, "WebP", w16, h16);
    Bytes tiff = {'M', 'M', 0, '*', 0, 0, 0, 8, 0, 2};
    for (int tag : {256, 257}) {
        Bytes entry(12, 0);
        put_be(entry, 0, std::uint64_t(tag), 2);
        put_be(entry, 2, 4, 2);  // LONG
        put_be(entry, 4, 1, 4);
        put_be(entry, 8, tag == 256 ? w32 : h32, 4);
        tiff.insert(tiff.end(), entry.begin(), entry.end());
    }
    expect(tiff, "TIFF", w32, h32);
    const std::string pnm = "P6\n# comment\n" + std::to_string(w32) + " " + std::to_string(h32) + "\n255\n";
    expect(Bytes(pnm.begin(), pnm.end()), "PNM", w32, h32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(Bytes(data, data + size));
    round_trip(data, size);
    return 0;
}
