// Small geometry shared by the stages: quads, rotated rectangles and the frames text is cut along.
#pragma once

#include <opencv2/core.hpp>

#include "engine/engine.h"

namespace ardel::ocr::engine {

// A rectangle laid along a direction of reading: its centre, the unit vector along the text
// (`along`), the length along it and the thickness across it. Across points to the text's
// "down": `along` turned a quarter clockwise in image coordinates (y grows downwards).
struct TextFrame {
    cv::Point2f center;
    cv::Point2f along{1, 0};
    float length = 0;
    float thickness = 0;

    cv::Point2f across() const { return {-along.y, along.x}; }
    // The image point at `t` along (0 = start, length = end) and `s` across (0 = top).
    cv::Point2f at(float t, float s) const {
        return center + along * (t - length / 2) + across() * (s - thickness / 2);
    }
};

inline cv::Point2f to_cv(Point p) { return {p.x, p.y}; }
inline Point from_cv(cv::Point2f p) { return {p.x, p.y}; }

// The quad's minimum-area rectangle.
cv::RotatedRect rect_of(const Quad& quad);

// Corners of a rotated rectangle, clockwise from the top-left in image coordinates.
Quad quad_of(const cv::RotatedRect& rect);

// Quad of a frame: start-top, end-top, end-bottom, start-bottom.
Quad quad_of(const TextFrame& frame);

// The rectangle's long side as `along`, pointing rightwards (or downwards when vertical).
TextFrame long_frame(const cv::RotatedRect& rect);

// The same rectangle read with `along` in the given direction (any axis of the rectangle).
TextFrame frame_along(const cv::RotatedRect& rect, cv::Point2f direction);

// Whether the rectangle's long side is closer to vertical than to horizontal.
bool is_tall(const cv::RotatedRect& rect);

}  // namespace ardel::ocr::engine
