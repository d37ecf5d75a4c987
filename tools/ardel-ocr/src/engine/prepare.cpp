// Stage 1, prepare input: scale to multiples of 32 and normalise into a planar float tensor.
#include "engine/prepare.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace ardel::ocr::engine {

int detection_side(int side, double scale, int multiple) {
    // Nearest multiple, never below one multiple.
    long rounded = std::lround(side * scale / multiple) * multiple;
    return static_cast<int>(std::max<long>(rounded, multiple));
}

namespace {

cv::Mat ink_of_grey(const cv::Mat& grey) {
    cv::Mat ink;
    cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    return ink;
}

}  // namespace

cv::Mat ink_mask(const cv::Mat& rgb) {
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    return ink_of_grey(grey);
}

namespace {

// (v / 255 - mean) / deviation of every 8-bit level, per channel. The table is made by the
// same conversion the planes would be made by, so a value looked up is the value converted.
std::array<std::array<float, 256>, 3> normalised_levels(const PrepareParams& params) {
    std::array<std::array<float, 256>, 3> table;
    cv::Mat levels(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) levels.at<std::uint8_t>(v) = std::uint8_t(v);
    for (int c = 0; c < 3; ++c) {
        cv::Mat row(1, 256, CV_32F, table[std::size_t(c)].data());
        levels.convertTo(row, CV_32F, 1.0 / (255.0 * params.deviation[c]),
                         -params.mean[c] / params.deviation[c]);
    }
    return table;
}

DetectionInput detection_input(const cv::Mat& rgb, double scale, const PrepareParams& params) {
    const int width = rgb.cols, height = rgb.rows;
    int w = detection_side(width, scale, params.side_multiple);
    int h = detection_side(height, scale, params.side_multiple);
    cv::Mat resized = rgb;
    if (w != width || h != height)
        cv::resize(rgb, resized, cv::Size(w, h), 0, 0,
                   w < width ? cv::INTER_AREA : cv::INTER_LINEAR);
    DetectionInput out;
    out.scale_x = float(width) / float(w);
    out.scale_y = float(height) / float(h);
    out.tensor.shape = {1, 3, h, w};
    const std::size_t plane = std::size_t(w) * h;
    out.tensor.data.resize(3 * plane);
    // Each pixel's three levels looked up into the three planes, in bands of rows on
    // several threads.
    const auto table = normalised_levels(params);
    float* data = out.tensor.data.data();
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const std::uint8_t* pixel = resized.ptr<std::uint8_t>(y);
            float* r = data + std::size_t(y) * w;
            float* g = r + plane;
            float* b = g + plane;
            for (int x = 0; x < w; ++x, pixel += 3) {
                r[x] = table[0][pixel[0]];
                g[x] = table[1][pixel[1]];
                b[x] = table[2][pixel[2]];
            }
        }
    });
    return out;
}

}  // namespace

std::expected<PreparedInput::Impl, std::string> prepare(const RgbImage& image,
                                                        const PrepareParams& params) {
    if (image.width == 0 || image.height == 0)
        return std::unexpected(std::string("image has no pixels"));
    if (image.width > 0x7FFFFFFFu || image.height > 0x7FFFFFFFu ||
        image.pixels.size() != std::size_t(image.width) * image.height * 3)
        return std::unexpected(std::string("image pixel data does not match its size"));

    PreparedInput::Impl out;
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    out.rgb =
        cv::Mat(height, width, CV_8UC3, const_cast<std::uint8_t*>(image.pixels.data())).clone();

    {
        // One grey image serves the ink mask and the blank test.
        cv::Mat grey;
        cv::cvtColor(out.rgb, grey, cv::COLOR_RGB2GRAY);
        out.ink = ink_of_grey(grey);
        double darkest = 0, lightest = 0;
        cv::minMaxLoc(grey, &darkest, &lightest);
        out.blank = lightest - darkest < params.blank_range;
    }
    double scale = std::min(1.0, double(params.max_side) / std::max(width, height));
    out.detection = detection_input(out.rgb, scale, params);
    return out;
}

}  // namespace ardel::ocr::engine
