// Geometry shared by the stages.
#include "engine/geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace ardel::ocr::engine {

cv::RotatedRect rect_of(const Quad& quad) {
    std::array<cv::Point2f, 4> points;
    for (int i = 0; i < 4; ++i) points[i] = to_cv(quad[i]);
    return cv::minAreaRect(points);
}

Quad quad_of(const cv::RotatedRect& rect) {
    cv::Point2f corners[4];
    rect.points(corners);
    // Start from the corner nearest the top-left, then go clockwise (the order points() uses).
    int first = 0;
    for (int i = 1; i < 4; ++i)
        if (corners[i].x + corners[i].y < corners[first].x + corners[first].y) first = i;
    Quad quad;
    for (int i = 0; i < 4; ++i) quad[i] = from_cv(corners[(first + i) % 4]);
    // points() runs clockwise or anticlockwise depending on the angle; make it clockwise on screen.
    cv::Point2f a = to_cv(quad[1]) - to_cv(quad[0]), b = to_cv(quad[3]) - to_cv(quad[0]);
    if (a.x * b.y - a.y * b.x < 0) std::swap(quad[1], quad[3]);
    return quad;
}

Quad quad_of(const TextFrame& f) {
    return {from_cv(f.at(0, 0)), from_cv(f.at(f.length, 0)), from_cv(f.at(f.length, f.thickness)),
            from_cv(f.at(0, f.thickness))};
}

TextFrame frame_along(const cv::RotatedRect& rect, cv::Point2f direction) {
    // The rectangle's first axis, of length width, at `angle` degrees.
    float radians = rect.angle * float(CV_PI) / 180.0f;
    cv::Point2f axis_w(std::cos(radians), std::sin(radians));
    cv::Point2f axis_h(-axis_w.y, axis_w.x);
    TextFrame frame;
    frame.center = rect.center;
    float dw = axis_w.dot(direction), dh = axis_h.dot(direction);
    if (std::abs(dw) >= std::abs(dh)) {
        frame.along = dw >= 0 ? axis_w : -axis_w;
        frame.length = rect.size.width;
        frame.thickness = rect.size.height;
    } else {
        frame.along = dh >= 0 ? axis_h : -axis_h;
        frame.length = rect.size.height;
        frame.thickness = rect.size.width;
    }
    return frame;
}

TextFrame long_frame(const cv::RotatedRect& rect) {
    float radians = rect.angle * float(CV_PI) / 180.0f;
    cv::Point2f axis(std::cos(radians), std::sin(radians));
    if (rect.size.height > rect.size.width) axis = {-axis.y, axis.x};
    // Rightwards when more horizontal, downwards when more vertical.
    cv::Point2f direction =
        std::abs(axis.x) >= std::abs(axis.y) ? cv::Point2f(1, 0) : cv::Point2f(0, 1);
    return frame_along(rect, direction);
}

bool is_tall(const cv::RotatedRect& rect) {
    TextFrame f = long_frame(rect);
    return std::abs(f.along.y) > std::abs(f.along.x) && f.length > f.thickness;
}

}  // namespace ardel::ocr::engine
