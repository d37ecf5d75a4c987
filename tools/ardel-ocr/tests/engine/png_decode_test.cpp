// The direct PNG decoder against OpenCV's: the same RGB bytes for every form it takes, and
// every other file left to OpenCV, whose pixels or message decode_image_file then gives.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <string>

#include "engine/engine.h"
#include "engine/png_decode.h"

namespace {

using ardel::ocr::engine::decode_common_png;
using ardel::ocr::engine::decode_image_file;
using Bytes = std::vector<std::uint8_t>;

// Appends v as four bytes, most significant first, the big-endian order PNG uses for lengths and
// CRCs; 0x0000000D becomes 00 00 00 0D.
void put32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

// Reads the four bytes at `at` back as a big-endian value; the caller must make sure at + 3 lies
// inside b.
std::uint32_t get32(const Bytes& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
           (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Writes one PNG chunk as length, four-letter type, body, then a CRC-32 that covers the type and
// body but not the length, as the PNG format defines it.
void put_chunk(Bytes& out, const char* type, const Bytes& body) {
    put32(out, std::uint32_t(body.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    // The CRC runs over body.size() + 4 bytes so that the four type bytes written at `start` are
    // included.
    put32(out, libdeflate_crc32(0, out.data() + start, body.size() + 4));
}

// Produces a zlib stream, with its header and Adler-32 trailer, which is the form PNG image data
// takes before it is split into IDAT chunks.
Bytes zlib_compress(const Bytes& raw, int level = 6) {
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    // The buffer is sized to libdeflate's bound so the compression fits, then trimmed to the
    // length actually written.
    Bytes out(libdeflate_zlib_compress_bound(c.get(), raw.size()));
    out.resize(libdeflate_zlib_compress(c.get(), raw.data(), raw.size(), out.data(), out.size()));
    return out;
}

// The chunks of a PNG file, by type, in order.
struct Chunk {
    std::string type;
    Bytes body;
};
// Walks the chunks that follow the 8-byte signature and stops once fewer than 12 bytes remain;
// CRCs are not checked, so it is meant for files this test wrote itself.
std::vector<Chunk> chunks_of(const Bytes& png) {
    std::vector<Chunk> out;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = get32(png, at);
        // The type is the four bytes after the length field, and the body is the `length` bytes
        // after that.
        out.push_back({std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                       Bytes(png.begin() + long(at) + 8, png.begin() + long(at + 8 + length))});
        // Steps over the length field, the type, the body and the CRC: 4 + 4 + length + 4.
        at += 12 + length;
    }
    return out;
}

// The filter type of each row of an 8-bit, non-interlaced PNG.
std::set<int> filters_of(const Bytes& png) {
    // All IDAT bodies are joined because a single zlib stream may be spread over several IDAT
    // chunks.
    Bytes stream;
    std::uint32_t width = 0, height = 0, channels = 0;
    for (const auto& chunk : chunks_of(png)) {
        if (chunk.type == "IHDR") {
            width = get32(chunk.body, 0);
            height = get32(chunk.body, 4);
            // Maps the IHDR colour type (body byte 9) to samples per pixel: grey 1, RGB 3, palette
            // 1, grey+alpha 2, RGBA 4. Any other type makes .at throw, and one byte per sample is
            // assumed.
            channels = std::uint32_t(std::map<int, int>{{0, 1}, {2, 3}, {3, 1}, {4, 2}, {6, 4}}.at(chunk.body[9]));
        }
        if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.body.begin(), chunk.body.end());
    }
    // Each filtered row is one filter-type byte followed by width × channels sample bytes, so
    // width 13 with 3 channels gives 40 bytes per row.
    const std::size_t row = 1 + std::size_t(width) * channels;
    Bytes raw(row * height);
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    // With a null actual-size pointer, libdeflate succeeds only if the output exactly fills raw,
    // so this also checks the row arithmetic above.
    EXPECT_EQ(libdeflate_zlib_decompress(d.get(), stream.data(), stream.size(), raw.data(),
                                         raw.size(), nullptr),
              LIBDEFLATE_SUCCESS);
    std::set<int> types;
    // The first byte of every row is that row's filter type.
    for (std::size_t y = 0; y < height; ++y) types.insert(raw[y * row]);
    return types;
}

// What a PNG file of samples (`channels` a pixel) looks like with the row filters chosen by
// `filter_of_row`, extra chunks before the image data, and the data split into IDAT chunks of
// `idat_size` bytes.
struct Encoding {
    // The PNG colour type written into IHDR; 2 means RGB.
    int colour = 2;
    // By default rows cycle through filter types 0 to 4 (None, Sub, Up, Average, Paeth), so row 7
    // uses Up.
    std::function<int(std::uint32_t)> filter_of_row = [](std::uint32_t y) { return int(y % 5); };
    std::vector<Chunk> before{};
    // 1 MiB, which is large enough that the test images fit in a single IDAT chunk.
    std::size_t idat_size = 1 << 20;
    int bit_depth = 8;
    int interlace = 0;
    Bytes palette{};
    // The 16-bit grey case sets this to 2, so each pixel spans two bytes and the filters look two
    // bytes back.
    unsigned bytes_per_pixel = 0;  // from the colour type when 0
};

// This is the PNG Paeth predictor. It picks whichever of left a, above b or upper-left c is
// nearest to a + b − c, preferring a and then b on ties. For example, a=10, b=20, c=15 gives p=15
// and distances 5, 5, 0, so c wins.
int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Filters every row with e.filter_of_row, compresses the whole stream once, then writes the
// signature, IHDR, an optional PLTE, e.before, the IDAT pieces and IEND; samples must hold width ×
// height × channels bytes.
Bytes encode(std::uint32_t width, std::uint32_t height, const Bytes& samples, const Encoding& e) {
    const unsigned channels =
        e.bytes_per_pixel ? e.bytes_per_pixel
                          : std::map<int, unsigned>{{0, 1}, {2, 3}, {3, 1}, {4, 2}, {6, 4}}.at(e.colour);
    const std::size_t n = std::size_t(width) * channels;
    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        const int filter = e.filter_of_row(y);
        raw.push_back(std::uint8_t(filter));
        const std::uint8_t* row = samples.data() + y * n;
        for (std::size_t i = 0; i < n; ++i) {
            // a, b and c are the left, above and upper-left bytes, each `channels` bytes back;
            // outside the image they count as 0, as PNG filtering requires.
            const int a = i >= channels ? row[i - channels] : 0;
            const int b = y > 0 ? row[i - n] : 0;
            const int c = y > 0 && i >= channels ? row[i - n - channels] : 0;
            // A filter type above 4 predicts 0, so the row is stored raw but labelled with that
            // type, which is how an invalid filter byte 5 can be written.
            const int predicted = filter == 1   ? a
                                  : filter == 2 ? b
                                  : filter == 3 ? (a + b) / 2
                                  : filter == 4 ? paeth(a, b, c)
                                                : 0;
            // The subtraction wraps modulo 256 through the uint8_t cast; it is the inverse of the
            // decoder's addition.
            raw.push_back(std::uint8_t(row[i] - predicted));
        }
    }
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put32(header, width);
    put32(header, height);
    // Compression and filter method are always 0; only bit depth, colour type and interlace vary.
    for (int v : {e.bit_depth, e.colour, 0, 0, e.interlace}) header.push_back(std::uint8_t(v));
    put_chunk(out, "IHDR", header);
    // PLTE is written before the extra chunks so that a following tRNS or bKGD comes after it, as
    // PNG requires.
    if (!e.palette.empty()) put_chunk(out, "PLTE", e.palette);
    for (const auto& chunk : e.before) put_chunk(out, chunk.type.c_str(), chunk.body);
    const Bytes stream = zlib_compress(raw);
    // Cuts the stream into idat_size pieces, the last one shorter: a 20-byte stream with idat_size
    // 7 gives IDATs of 7, 7 and 6 bytes.
    for (std::size_t at = 0; at < stream.size(); at += e.idat_size)
        put_chunk(out, "IDAT",
                  Bytes(stream.begin() + long(at),
                        stream.begin() + long(std::min(stream.size(), at + e.idat_size))));
    put_chunk(out, "IEND", {});
    return out;
}

// Noise with horizontal and vertical lines on white paper: every filter pays off somewhere.
Bytes drawing(std::uint32_t width, std::uint32_t height, unsigned channels, unsigned seed,
              unsigned levels = 256) {
    // A fixed seed makes every run produce the same image.
    std::mt19937 random(seed);
    Bytes out(std::size_t(width) * height * channels, 255);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c) {
                auto& v = out[(std::size_t(y) * width + x) * channels + c];
                // Columns 3, 10, 17… and rows 1, 6, 11… get a gradient that wraps at `levels`.
                // About one other byte in three becomes random, and the rest stay white. With
                // levels 4 all values fall in 0..3.
                if (x % 7 == 3 || y % 5 == 1) v = std::uint8_t((x * 3 + c * 40) % levels);
                else if (random() % 3 == 0) v = std::uint8_t(random() % levels);
            }
    return out;
}

struct OpenCvRead {
    // When decoding fails, rgb is empty and message holds text worded the way decode_image_file is
    // compared against below.
    std::optional<Bytes> rgb;
    std::string message;
};

// OpenCV's colour read of the bytes, to RGB, as decode_image_file's general path does it.
OpenCvRead opencv_read(const Bytes& png) {
    try {
        // Wraps the bytes without copying; the const_cast is there only because cv::Mat takes a
        // non-const pointer.
        const cv::Mat encoded(1, int(png.size()), CV_8U, const_cast<std::uint8_t*>(png.data()));
        // IMREAD_COLOR returns three 8-bit BGR channels, so grey, alpha and palette files come
        // back as BGR and the alpha is dropped.
        cv::Mat bgr = cv::imdecode(encoded, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        if (bgr.empty()) return {std::nullopt, "PNG decoding failed: the data is corrupt or truncated"};
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        // The converted Mat is continuous 8-bit with 3 channels, so total() × 3 is its byte count.
        return {Bytes(rgb.data, rgb.data + rgb.total() * 3), ""};
    } catch (const cv::Exception& e) {
        return {std::nullopt, "PNG decoding failed: " + e.err};
    }
}

// The direct decoder must accept the file, report the given size and match OpenCV byte for byte;
// an ASSERT failing here returns from this helper only, and the caller's loop goes on.
void expect_same_as_opencv(const Bytes& png, std::uint32_t width, std::uint32_t height) {
    const auto fast = decode_common_png(png);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(fast->width, width);
    EXPECT_EQ(fast->height, height);
    const auto reference = opencv_read(png);
    ASSERT_TRUE(reference.rgb.has_value()) << reference.message;
    EXPECT_TRUE(fast->rgb == *reference.rgb);
}

struct Size {
    std::uint32_t width, height;
};
// Covers a single pixel, a single column, a single row (where Up or Sub have no neighbour), odd
// sizes, and a width of 257.
constexpr Size sizes[] = {{1, 1}, {1, 9}, {9, 1}, {13, 7}, {64, 40}, {257, 33}};

// OpenCV encodes each drawing itself, at 1, 3 and 4 channels, for every size, with both full-range
// and four-level samples.
TEST(DirectPng, GivesOpenCvsBytesForFilesOpenCvWrites) {
    std::set<int> filters;
    unsigned seed = 1;
    for (int channels : {1, 3, 4})
        for (const auto& size : sizes)
            for (unsigned levels : {256u, 4u}) {
                SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(size.width) +
                             "x" + std::to_string(size.height) + ", levels " + std::to_string(levels));
                const Bytes samples = drawing(size.width, size.height, unsigned(channels), seed++, levels);
                // The same buffer is viewed as an OpenCV image; since both decoders then read the
                // same file, the channel order OpenCV assumes does not affect the comparison.
                const cv::Mat mat(int(size.height), int(size.width), CV_8UC(channels),
                                  const_cast<std::uint8_t*>(samples.data()));
                std::vector<std::uint8_t> png;
                ASSERT_TRUE(cv::imencode(".png", mat, png));
                expect_same_as_opencv(png, size.width, size.height);
                for (int f : filters_of(png)) filters.insert(f);
            }
    // OpenCV's encoder filters rows with Sub alone (None for some); the other filters are
    // exercised by the files written below.
    EXPECT_EQ(filters, (std::set<int>{0, 1}));
}

TEST(DirectPng, GivesOpenCvsBytesForEveryColourTypeAndFilter) {
    Bytes palette;
    // 200 palette entries of three bytes each, 600 bytes in all.
    for (int i = 0; i < 200; ++i)
        for (int c : {i, 255 - i, (i * 7) % 256}) palette.push_back(std::uint8_t(c));
    struct Case {
        const char* name;
        Encoding encoding;
    };
    const Chunk trns_rgb{"tRNS", {0, 255, 0, 255, 0, 255}};
    const Chunk trns_grey{"tRNS", {0, 255}};
    const Chunk gamma{"gAMA", {0, 0, 0x40, 0}};  // 0.16384, far from sRGB
    const Chunk background{"bKGD", {0, 10, 0, 20, 0, 30}};
    const Chunk grey_background{"bKGD", {0, 10}};
    const Chunk significant_bits{"sBIT", {5, 6, 5}};
    const Chunk text{"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'}};
    // Each case changes the colour type, adds ancillary chunks that must not change the pixels, or
    // alters the layout with split IDATs or a fixed filter.
    const Case cases[] = {
        {"grey", {.colour = 0}},
        {"grey, tRNS, gAMA, bKGD", {.colour = 0, .before = {trns_grey, gamma, grey_background}}},
        {"rgb", {.colour = 2}},
        {"rgb, tRNS, gAMA, bKGD, sBIT, tEXt",
         {.colour = 2, .before = {trns_rgb, gamma, background, significant_bits, text}}},
        {"rgb with a suggested palette", {.colour = 2, .palette = palette}},
        {"rgb in IDAT chunks of 7 bytes", {.colour = 2, .idat_size = 7}},
        {"rgb, all rows Paeth", {.colour = 2, .filter_of_row = [](std::uint32_t) { return 4; }}},
        {"rgb, all rows Average", {.colour = 2, .filter_of_row = [](std::uint32_t) { return 3; }}},
        {"grey and alpha", {.colour = 4}},
        {"grey and alpha, gAMA", {.colour = 4, .before = {gamma}}},
        {"rgba", {.colour = 6}},
        {"rgba, bKGD", {.colour = 6, .before = {background}}},
        {"palette", {.colour = 3, .palette = palette}},
        {"palette with tRNS", {.colour = 3, .before = {{"tRNS", {0, 128, 255, 7}}}, .palette = palette}},
    };
    unsigned seed = 100;
    std::set<int> filters;
    for (const auto& c : cases)
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            const unsigned channels =
                std::map<int, unsigned>{{0, 1}, {2, 3}, {3, 1}, {4, 2}, {6, 4}}.at(c.encoding.colour);
            Bytes samples = drawing(size.width, size.height, channels, seed++);
            // Palette samples are indices, so reducing them below 200 keeps each one within the
            // 200-entry palette.
            if (c.encoding.colour == 3)
                for (auto& s : samples) s = std::uint8_t(s % 200);
            const Bytes png = encode(size.width, size.height, samples, c.encoding);
            expect_same_as_opencv(png, size.width, size.height);
            for (int f : filters_of(png)) filters.insert(f);
        }
    // The default cycling filter together with the all-Paeth and all-Average cases must exercise
    // all five filter types.
    EXPECT_EQ(filters, (std::set<int>{0, 1, 2, 3, 4}));
}

// Files the direct decoder leaves to OpenCV: decode_image_file then gives OpenCV's pixels or
// OpenCV's message, the same as before the direct decoder.
class DirectPngLeavesToOpenCv : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    void SetUp() override {
        // The process id in the name keeps concurrently running test processes out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() /
              ("ardel-engine-png-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(DirectPngLeavesToOpenCv, AnythingUnusualOrDamaged) {
    const std::uint32_t w = 37, h = 23;
    const Bytes rgb = drawing(w, h, 3, 7);
    // Default Encoding: 8-bit RGB, cycling filters, one IDAT.
    const Bytes good = encode(w, h, rgb, {});
    ASSERT_TRUE(decode_common_png(good).has_value());
    // Where the chunks of `good` lie: signature 8, IHDR 25, then IDAT.
    const std::size_t idat = 8 + 25;
    const std::uint32_t idat_length = get32(good, idat);
    // IEND begins after IDAT's 12 bytes of framing and its body.
    const std::size_t iend = idat + 12 + idat_length;

    auto changed = [&](std::function<void(Bytes&)> change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // Recomputes a chunk's CRC after a change, so that the damage reaches the zlib or size checks
    // rather than the CRC check.
    auto recrc = [](Bytes& b, std::size_t chunk) {
        const std::uint32_t length = get32(b, chunk);
        const std::uint32_t crc = libdeflate_crc32(0, b.data() + chunk + 4, length + 4);
        // The CRC is stored big-endian right after the body, at chunk + 8 + length.
        for (int i = 0; i < 4; ++i) b[chunk + 8 + length + i] = std::uint8_t(crc >> (24 - 8 * i));
    };
    Bytes grey16_samples(std::size_t(w) * h * 2);
    // i × 13 wraps modulo 256, giving varied 16-bit samples.
    for (std::size_t i = 0; i < grey16_samples.size(); ++i) grey16_samples[i] = std::uint8_t(i * 13);
    Bytes palette_out_of_range = drawing(w, h, 1, 9);
    // Two colours, three bytes each.
    Bytes small_palette = {1, 2, 3, 4, 5, 6};
    for (auto& s : palette_out_of_range) s = std::uint8_t(s % 3);  // index 2 has no colour

    struct Case {
        const char* name;
        Bytes png;
    };
    Bytes bad_text_crc = encode(w, h, rgb, {.before = {{"tEXt", {'a', 0, 'b'}}}});
    // The tEXt body is 3 bytes, so its CRC occupies idat + 11 to idat + 14, and this flips that
    // CRC's last byte.
    bad_text_crc[idat + 12 + 3 - 1] ^= 1;  // the tEXt chunk sits where IDAT is in `good`
    // In the cases below, iend − 1 and idat − 1 are the last CRC bytes of IDAT and IHDR, and the
    // last byte of the IDAT body lies in the Adler-32. Setting byte 18 sets IHDR's third width
    // byte, so 37 becomes 0x1025 = 4133 columns.
    const Case cases[] = {
        // libpng drops an ancillary chunk with a bad CRC and decodes the image.
        {"bad tEXt CRC", bad_text_crc},
        {"bad IDAT CRC", changed([&](Bytes& b) { b[iend - 1] ^= 1; })},
        {"bad IHDR CRC", changed([&](Bytes& b) { b[idat - 1] ^= 1; })},
        {"damaged data, CRC right",
         changed([&](Bytes& b) { b[idat + 8 + idat_length / 2] ^= 0x55; recrc(b, idat); })},
        {"bad Adler-32, CRC right",
         changed([&](Bytes& b) { b[idat + 8 + idat_length - 1] ^= 1; recrc(b, idat); })},
        {"IDAT cut short", Bytes(good.begin(), good.begin() + long(idat + 8 + idat_length / 2))},
        {"IEND missing", Bytes(good.begin(), good.begin() + long(iend))},
        {"IDAT length too long", changed([&](Bytes& b) { b[idat + 3] += 4; })},
        {"IDAT length too short", changed([&](Bytes& b) { b[idat + 3] -= 4; })},
        {"trailing bytes", changed([&](Bytes& b) { b.insert(b.end(), {'j', 'u', 'n', 'k'}); })},
        {"a filter type of 5", encode(w, h, rgb, {.filter_of_row = [](std::uint32_t y) { return y == 3 ? 5 : 0; }})},
        {"interlaced flag", encode(w, h, rgb, {.interlace = 1})},
        {"16-bit grey", encode(w, h, grey16_samples, {.colour = 0, .bit_depth = 16, .bytes_per_pixel = 2})},
        {"unknown critical chunk", encode(w, h, rgb, {.before = {{"CRIT", {1, 2}}}})},
        {"private ancillary chunk", encode(w, h, rgb, {.before = {{"prIv", {1, 2}}}})},
        {"palette index without a colour",
         encode(w, h, palette_out_of_range, {.colour = 3, .palette = small_palette})},
        {"palette missing", encode(w, h, drawing(w, h, 1, 3), {.colour = 3})},
        {"too little data for the size", changed([&](Bytes& b) { b[8 + 8 + 2] = 0x10; recrc(b, 8); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case here must be refused by the direct path, leaving it to OpenCV.
        EXPECT_FALSE(decode_common_png(c.png).has_value());
        // The same file name is rewritten for each case.
        const auto path = (dir / "tile.png").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.png.data()), std::streamsize(c.png.size()));
        const auto decoded = decode_image_file(path);
        const auto reference = opencv_read(c.png);
        // decode_image_file must do whatever OpenCV does with these bytes: give the same pixels
        // when OpenCV decodes them, and otherwise exactly its message.
        if (reference.rgb) {
            ASSERT_TRUE(decoded.has_value()) << decoded.error();
            EXPECT_TRUE(decoded->pixels == *reference.rgb);
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error(), reference.message);
        }
    }
}

}  // namespace
