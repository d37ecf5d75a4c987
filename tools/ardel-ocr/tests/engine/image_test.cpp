// Image headers and decoding: formats, sizes, the 512 MiB refusal and the decoder's messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "engine/engine.h"
#include "engine/image_header.h"

namespace {

using ardel::ocr::engine::decode_image_file;
using ardel::ocr::engine::read_image_header;
using Bytes = std::vector<std::uint8_t>;

// Narrows each int to one byte, so a table can mix character literals with hex values; a value
// above 255 keeps only its low eight bits.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(std::uint8_t(v));
    return out;
}

// Builds only the PNG signature and the IHDR chunk, with no image data after it. Width and height
// are written most significant byte first (shifts 24, 16, 8, 0), so 1024 becomes 0, 0, 4, 0. That
// makes 33 bytes in all, so a decoder can learn the size but finds nothing to decode.
Bytes png_header(std::uint32_t w, std::uint32_t h) {
    Bytes b = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
    for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
    for (int v : {8, 2, 0, 0, 0, 0, 0, 0, 0}) b.push_back(std::uint8_t(v));  // depth, colour, CRC
    return b;
}

// Takes the vector by value, so the caller's copy stays whole. Example: cut(png_header(1, 1), 20)
// keeps the 16 bytes up to the chunk type plus the four width bytes, so the height is missing.
Bytes cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

// The characters of `s` as raw bytes, with no terminating zero.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One row of the header table; width and height are compared only when `format` is set.
struct HeaderCase {
    const char* name;
    Bytes data;
    const char* format;  // nullptr: a failure is expected
    std::uint64_t width, height;
};

// Headers are read straight from memory, so no file is involved. Failing rows check only that no
// header came back; the last line pins the exact message for content that matches no format.
TEST(ImageHeader, ReadsDimensionsOrFails) {
    const HeaderCase cases[] = {
        {"png", png_header(1024, 768), "PNG", 1024, 768},
        {"png cut short", cut(png_header(1, 1), 20), nullptr, 0, 0},
        // SOI, an APP0 segment of 4 bytes, then SOF0 with height 300 and width 400.
        {"jpeg",
         bytes(
             {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC0, 0, 17, 8, 0x01, 0x2C, 0x01, 0x90, 3}),
         "JPEG", 400, 300},
        {"jpeg without frame", bytes({0xFF, 0xD8, 0xFF, 0xDA, 0, 4, 0, 0}), nullptr, 0, 0},
        {"bmp top-down", bytes({'B', 'M', 0, 0, 0, 0,    0, 0, 0, 0,    54,   0,    0,
                                0,   40,  0, 0, 0, 0x20, 0, 0, 0, 0xF6, 0xFF, 0xFF, 0xFF}),
         "BMP", 32, 10},
        {"webp lossless",
         bytes({'R', 'I', 'F', 'F', 0, 0,    0,    0,    'W',  'E',  'B', 'P', 'V', 'P', '8',
                'L', 0,   0,   0,   0, 0x2F, 0x63, 0xC0, 0x18, 0x00, 0,   0,   0,   0,   0}),
         // Width and height less one in 14 bits each: 99 and 99.
         "WebP", 100, 100},
        {"tiff", bytes({'I', 'I',  '*', 0, 8, 0, 0, 0, 2, 0, 0, 1, 3, 0,    1, 0, 0,
                        0,   0x40, 0,   0, 0, 1, 1, 4, 0, 1, 0, 0, 0, 0x30, 0, 0, 0}),
         "TIFF", 64, 48},
        {"pnm with comment", text("P6\n# made by hand\n640 480\n255\n"), "PNM", 640, 480},
        {"pnm without height", text("P5 12 "), nullptr, 0, 0},
        {"text file", text("hello, world"), nullptr, 0, 0},
        {"empty", Bytes{}, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto header = read_image_header(c.data);
        if (c.format == nullptr) {
            EXPECT_FALSE(header.has_value());
            continue;
        }
        // ASSERT rather than EXPECT, because the lines below dereference the header; streaming
        // error() shows why a row failed.
        ASSERT_TRUE(header.has_value()) << header.error();
        EXPECT_STREQ(header->format, c.format);
        EXPECT_EQ(header->width, c.width);
        EXPECT_EQ(header->height, c.height);
    }
    // The failing rows in the table don't check their wording, so the message is pinned here once.
    EXPECT_EQ(read_image_header(text("hello")).error(), "the image format could not be determined");
}

// Each process gets its own directory, named after its process id, so parallel test processes
// never share files; TearDown removes the directory with everything written into it.
class DecodeImage : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("ardel-engine-image-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Returns the path as a string, the form decode_image_file takes.
    std::string write(const std::string& name, const Bytes& data) {
        auto path = (dir / name).string();
        // The ofstream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return path;
    }
    // The data followed by a hole up to `size` bytes: a large file that takes no disk space.
    std::string write_sparse(const std::string& name, const Bytes& data, std::uintmax_t size) {
        auto path = write(name, data);
        // Extending the file leaves the header at the start; everything past it reads back as
        // zeros.
        std::filesystem::resize_file(path, size);
        return path;
    }
};

// PNG and BMP are lossless, so exact byte comparison is possible. The third file tests that the
// content, not the name, picks the decoder.
TEST_F(DecodeImage, GivesRgbPixelsInRowOrder) {
    // 2 x 2, BGR in OpenCV: top-left red, top-right green, bottom-left blue, bottom-right white.
    cv::Mat bgr(2, 2, CV_8UC3);
    bgr.at<cv::Vec3b>(0, 0) = {0, 0, 255};
    bgr.at<cv::Vec3b>(0, 1) = {0, 255, 0};
    bgr.at<cv::Vec3b>(1, 0) = {255, 0, 0};
    bgr.at<cv::Vec3b>(1, 1) = {255, 255, 255};
    for (const char* name : {"tile.png", "tile.bmp", "named-wrongly.jpg"}) {
        SCOPED_TRACE(name);
        auto path = (dir / name).string();
        // The last one is PNG data under a JPEG name: the content decides.
        ASSERT_TRUE(cv::imwrite(std::string(name) == "tile.bmp" ? path : path + ".png", bgr));
        if (std::string(name) != "tile.bmp") std::filesystem::rename(path + ".png", path);
        auto image = decode_image_file(path);
        ASSERT_TRUE(image.has_value()) << image.error();
        EXPECT_EQ(image->width, 2u);
        EXPECT_EQ(image->height, 2u);
        // The expected pixels are RGB, three bytes each, row by row: red, green, blue, white. This
        // is the BGR input with each pixel's first and third bytes swapped.
        EXPECT_EQ(image->pixels, (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));
    }
}

// The limit is checked on the decoded size: 16384 × 10923 × 3 = 536,887,296 bytes, just 16,384
// over 512 MiB (536,870,912), while 10922 rows would stay under. So these refusals depend on the
// header alone, and each case compares the exact message.
TEST_F(DecodeImage, RefusesWhatItCannotOrMustNotDecode) {
    struct Case {
        const char* name;
        std::string path;
        std::string message;
    };
    // 16384 x 10923 x 3 bytes is just over 512 MiB.
    const Case cases[] = {
        {"missing file", (dir / "missing.png").string(), "No such file or directory (os error 2)"},
        {"folder", dir.string(), "Is a directory (os error 21)"},
        {"over the limit", write("huge.png", png_header(16384, 10923)),
         "memory limit exceeded: a 16384x10923 PNG image needs more than 512 MiB decoded"},
        {"header without data", write("cut.png", png_header(4000, 3000)),
         "PNG decoding failed: the data is corrupt or truncated"},
        {"no pixels", write("empty.png", png_header(0, 7)), "PNG image has no pixels (0x7)"},
        {"not an image", write("notes.png", text("not an image at all")),
         "the image format could not be determined"},
        {"empty file", write("zero.png", {}), "the image format could not be determined"},
        // Refused from their first bytes, without reading 3 GiB into memory.
        {"a small image in a file over 2 GiB",
         write_sparse("long.png", png_header(64, 64), 3ull << 30),
         "PNG decoding failed: the file is larger than 2 GiB"},
        {"a huge image in a file over 2 GiB",
         write_sparse("long-huge.png", png_header(16384, 10923), 3ull << 30),
         "memory limit exceeded: a 16384x10923 PNG image needs more than 512 MiB decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_image_file(c.path);
        // ASSERT stops the case before error() could be read from a result that holds an image.
        ASSERT_FALSE(image.has_value());
        EXPECT_EQ(image.error(), c.message);
    }
}

}  // namespace
