// Stage 2, detect words: threshold, contours, box score, unclip, minimum size.
#include "engine/detect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "engine/geometry.h"

namespace ardel::ocr::engine {
namespace {

// Mean probability inside the rotated rectangle.
float box_score(const cv::Mat& probability, const cv::RotatedRect& rect) {
    cv::Point2f corners[4];
    rect.points(corners);
    cv::Rect bounds = cv::boundingRect(std::vector<cv::Point2f>(corners, corners + 4)) &
                      cv::Rect(0, 0, probability.cols, probability.rows);
    if (bounds.empty()) return 0;
    cv::Mat mask = cv::Mat::zeros(bounds.size(), CV_8U);
    std::vector<cv::Point> polygon;
    for (auto& c : corners) polygon.emplace_back(cvRound(c.x - bounds.x), cvRound(c.y - bounds.y));
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(1));
    return static_cast<float>(cv::mean(probability(bounds), mask)[0]);
}

}  // namespace

std::vector<WordRegion> regions_from_probability_map(const cv::Mat& probability, float scale_x,
                                                     float scale_y, cv::Size image_size,
                                                     const DetectParams& params) {
    cv::Mat bitmap = probability > params.threshold;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    std::vector<WordRegion> regions;
    int examined = 0;
    for (const auto& contour : contours) {
        if (examined++ >= params.max_candidates) break;
        cv::RotatedRect rect = cv::minAreaRect(contour);
        if (std::min(rect.size.width, rect.size.height) < params.min_size) continue;
        float score = box_score(probability, rect);
        if (score < params.box_threshold) continue;

        // Grow every side by the same distance: area * ratio / perimeter of the rectangle.
        float w = rect.size.width, h = rect.size.height;
        float distance = w * h * params.unclip_ratio / (2 * (w + h));
        rect.size.width += 2 * distance;
        rect.size.height += 2 * distance;
        if (std::min(rect.size.width, rect.size.height) < params.min_size + 2) continue;

        Quad quad = quad_of(rect);
        for (auto& p : quad) {
            p.x = std::clamp(p.x * scale_x, 0.0f, float(image_size.width));
            p.y = std::clamp(p.y * scale_y, 0.0f, float(image_size.height));
        }
        regions.push_back({quad, score});
    }
    return regions;
}

std::vector<WordRegion> merge_coarse_regions(std::vector<WordRegion> fine,
                                             std::span<const WordRegion> coarse) {
    auto bounds = [](const WordRegion& r) {
        std::array<cv::Point2f, 4> corners;
        for (int i = 0; i < 4; ++i) corners[i] = to_cv(r.quad[i]);
        return cv::Rect2f(cv::boundingRect(corners));
    };
    std::vector<cv::Rect2f> taken;
    for (const auto& r : fine) taken.push_back(bounds(r));
    for (const auto& r : coarse) {
        cv::Rect2f box = bounds(r);
        bool overlaps = false;
        for (const auto& t : taken)
            overlaps = overlaps || (box & t).area() > 0.1f * std::min(box.area(), t.area());
        if (!overlaps) fine.push_back(r);
    }
    return fine;
}

}  // namespace ardel::ocr::engine
