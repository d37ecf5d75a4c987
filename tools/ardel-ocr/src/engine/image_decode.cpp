// Image files to 8-bit RGB through OpenCV's decoders, with the decoded size checked first.
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string_view>

#include "ardel/file.h"
#include "engine/engine.h"
#include "engine/image_header.h"
#include "engine/png_decode.h"

namespace ardel::ocr::engine {
namespace {

// OpenCV addresses encoded data with an int.
constexpr std::uintmax_t max_encoded_bytes = std::numeric_limits<int>::max();
// Enough of a file for any header the reader walks.
constexpr std::size_t header_bytes = std::size_t(1) << 20;

// The first bytes of a file too large to decode, so that it is refused without being read
// into memory. Nothing for any other file, or when its size cannot be learnt (the whole-file
// reader then reports why).
std::optional<std::string> head_of_oversized_file(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size <= max_encoded_bytes) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string head(header_bytes, '\0');
    file.read(head.data(), std::streamsize(head.size()));
    head.resize(std::size_t(file.gcount()));
    return head;
}

}  // namespace

std::expected<RgbImage, std::string> decode_image_file(const std::string& path) {
    const auto head = head_of_oversized_file(path);
    auto bytes =
        head ? std::expected<std::string, std::string>(*head) : ardel::read_whole_file(path);
    if (!bytes) return std::unexpected(bytes.error());

    // Learn the dimensions from the header so that an oversized image is refused before any
    // pixel memory is taken; the decoder writes 3 bytes per pixel.
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                             bytes->size());
    auto header = read_image_header(data);
    if (!header) return std::unexpected(header.error());
    if (header->width == 0 || header->height == 0)
        return std::unexpected(std::string(header->format) + " image has no pixels (" +
                               std::to_string(header->width) + "x" +
                               std::to_string(header->height) + ")");
    // Both sides fit 32 bits, so the product cannot overflow 64 bits.
    if (header->width > 0xFFFFFFFFull || header->height > 0xFFFFFFFFull ||
        header->width * header->height * 3 > max_decoded_image_bytes)
        return std::unexpected("memory limit exceeded: a " + std::to_string(header->width) + "x" +
                               std::to_string(header->height) + " " + header->format +
                               " image needs more than 512 MiB decoded");

    // The size check above lets through a small image followed by gigabytes of other bytes.
    if (head || data.size() > max_encoded_bytes)
        return std::unexpected(std::string(header->format) +
                               " decoding failed: the file is larger than 2 GiB");
    // The common PNG forms directly, several times faster than through libpng; every other
    // file, and any PNG the direct decoder is unsure of, through OpenCV.
    if (std::string_view(header->format) == "PNG") {
        if (auto png = decode_common_png(data))
            return RgbImage{png->width, png->height, std::move(png->rgb)};
    }
    cv::Mat bgr;
    try {
        // EXIF orientation is left alone so that the pixels are the ones the header describes.
        const cv::Mat encoded(1, static_cast<int>(data.size()), CV_8U,
                              const_cast<std::uint8_t*>(data.data()));
        bgr = cv::imdecode(encoded, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception& e) {
        return std::unexpected(std::string(header->format) + " decoding failed: " + e.err);
    } catch (const std::exception& e) {  // the decoder's allocations
        return std::unexpected(std::string(header->format) + " decoding failed: " + e.what());
    }
    bytes->clear();
    bytes->shrink_to_fit();
    if (bgr.empty() || bgr.type() != CV_8UC3)
        return std::unexpected(std::string(header->format) +
                               " decoding failed: the data is corrupt or truncated");

    RgbImage image;
    image.width = static_cast<std::uint32_t>(bgr.cols);
    image.height = static_cast<std::uint32_t>(bgr.rows);
    image.pixels.resize(std::size_t(image.width) * image.height * 3);
    cv::Mat rgb(bgr.rows, bgr.cols, CV_8UC3, image.pixels.data());
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return image;
}

}  // namespace ardel::ocr::engine
