// Image files to 8-bit RGB through OpenCV's decoders, with the decoded size checked first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ardel/os_error.h"
#include "engine/engine.h"
#include "engine/image_header.h"

namespace ardel::ocr::engine {
namespace {

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::string& path) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(ardel::last_os_error_text());
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return std::unexpected(ardel::last_os_error_text());
    std::vector<std::uint8_t> bytes;
    if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ardel::last_os_error_text());
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

}  // namespace

std::expected<RgbImage, std::string> decode_image_file(const std::string& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());

    // Learn the dimensions from the header so that an oversized image is refused before any
    // pixel memory is taken; the decoder writes 3 bytes per pixel.
    auto header = read_image_header(*bytes);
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

    cv::Mat bgr;
    try {
        // EXIF orientation is left alone so that the pixels are the ones the header describes.
        bgr = cv::imdecode(*bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception& e) {
        return std::unexpected(std::string(header->format) + " decoding failed: " + e.err);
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
