// Stage 1, prepare input: scale to multiples of 32 and normalise into a planar float tensor.
#include "engine/prepare.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace ardel::ocr::engine {

int detection_side(int side, double scale, int multiple) {
    // Nearest multiple, never below one multiple.
    long rounded = std::lround(side * scale / multiple) * multiple;
    return static_cast<int>(std::max<long>(rounded, multiple));
}

cv::Mat ink_mask(const cv::Mat& rgb) {
    cv::Mat gray, ink;
    cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
    cv::threshold(gray, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    return ink;
}

namespace {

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
    out.tensor.data.resize(std::size_t(3) * w * h);
    // (v / 255 - mean) / deviation as one multiply-add per value, plane by plane.
    cv::Mat channels[3];
    cv::split(resized, channels);
    for (int c = 0; c < 3; ++c) {
        cv::Mat plane(h, w, CV_32F, out.tensor.data.data() + std::size_t(c) * w * h);
        channels[c].convertTo(plane, CV_32F, 1.0 / (255.0 * params.deviation[c]),
                              -params.mean[c] / params.deviation[c]);
    }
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

    out.ink = ink_mask(out.rgb);
    {
        cv::Mat gray;
        cv::cvtColor(out.rgb, gray, cv::COLOR_RGB2GRAY);
        double darkest = 0, lightest = 0;
        cv::minMaxLoc(gray, &darkest, &lightest);
        out.blank = lightest - darkest < params.blank_range;
    }
    double scale = std::min(1.0, double(params.max_side) / std::max(width, height));
    out.detection = detection_input(out.rgb, scale, params);
    return out;
}

}  // namespace ardel::ocr::engine
