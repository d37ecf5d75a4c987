// Stage 1, prepare input: the image as the detection network wants it, plus the image itself.
#pragma once

#include <array>
#include <expected>
#include <opencv2/core.hpp>
#include <string>

#include "engine/engine.h"
#include "engine/network.h"

namespace ardel::ocr::engine {

struct PrepareParams {
    // The detection network halves its input five times, so both sides must be multiples of 32.
    int side_multiple = 32;
    // Longest side the detector sees. A 1024 x 1024 tile passes at full size (small drawing
    // lettering is lost when shrunk); larger images are scaled down to bound time and memory.
    int max_side = 2048;
    // ImageNet mean and deviation in RGB order, the statistics the detector was trained with.
    std::array<float, 3> mean = {0.485f, 0.456f, 0.406f};
    std::array<float, 3> deviation = {0.229f, 0.224f, 0.225f};
    // An image whose grey levels all lie within this range is blank paper (lettering stands
    // out from it by far more): detection is skipped and finds nothing.
    int blank_range = 48;
};

// The image scaled and normalised for one detection pass.
struct DetectionInput {
    Tensor tensor;      // 1 x 3 x H x W, H and W multiples of side_multiple
    float scale_x = 1;  // image pixels per input pixel, across
    float scale_y = 1;  // and down
};

struct PreparedInput::Impl {
    cv::Mat rgb;               // the image, 8-bit RGB, owned
    cv::Mat ink;               // its ink: 255 where darker than Otsu's threshold, else 0
    DetectionInput detection;  // full size (up to max_side)
    bool blank = false;        // no pixel stands out from the paper: nothing to detect
};

// The ink of an 8-bit RGB image: 255 where darker than Otsu's threshold over its grey levels.
cv::Mat ink_mask(const cv::Mat& rgb);

// Fails when the pixel buffer does not hold width * height * 3 bytes or the image is empty.
std::expected<PreparedInput::Impl, std::string> prepare(const RgbImage& image,
                                                        const PrepareParams& params);

// The detection input's side for an image side, after any scaling by `scale`.
int detection_side(int side, double scale, int multiple);

}  // namespace ardel::ocr::engine
