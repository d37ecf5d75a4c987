// Stage 2, detect words: threshold, contours, box score, unclip, minimum size.
#include "engine/detect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "engine/geometry.h"
#include "engine/network.h"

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

float box_threshold_of(const cv::RotatedRect& core, const DetectParams& params) {
    const float thin = std::min(core.size.width, core.size.height);
    const float length = std::max(core.size.width, core.size.height);
    return length >= params.thin_aspect * thin ? params.thin_box_threshold : params.box_threshold;
}

std::expected<cv::Mat, std::string> probability_map(const Network& network, const Tensor& tensor,
                                                    const DetectParams& params) {
    const auto& in_shape = tensor.shape;
    const int h = int(in_shape[2]), w = int(in_shape[3]);
    const bool across = w >= h;  // strips cut the longer side
    const int length = across ? w : h, side = across ? h : w;
    const int multiple = 32;
    int strip = std::max(multiple, int(params.window_pixels / std::max(side, 1)) / multiple * multiple);
    int margin = std::max(0, params.window_margin / multiple * multiple);
    if (strip >= length) {
        strip = length;
        margin = 0;
    }
    cv::Mat map(h, w, CV_32F);
    // One buffer serves every strip (they have the same size but for a shorter last one):
    // each fresh buffer of this size costs its page faults again.
    Tensor piece;
    for (int begin = 0; begin < length; begin += strip) {
        const int end = std::min(length, begin + strip);
        const int from = std::max(0, begin - margin), to = std::min(length, end + margin);
        const Tensor* run_on = &tensor;
        if (from != 0 || to != length) {
            const int ph = across ? h : to - from, pw = across ? to - from : w;
            piece.shape = {1, 3, ph, pw};
            piece.data.resize(std::size_t(3) * ph * pw);
            cv::parallel_for_(cv::Range(0, 3 * ph), [&](const cv::Range& rows) {
                for (int row = rows.start; row < rows.end; ++row) {
                    const int c = row / ph, y = row % ph;
                    const float* src = tensor.data.data() +
                                       (std::size_t(c) * h + (across ? y : y + from)) * w +
                                       (across ? from : 0);
                    std::copy(src, src + pw, piece.data.data() + std::size_t(row) * pw);
                }
            });
            run_on = &piece;
        }
        // The strip's centre goes straight from the runtime's output into the map: a copy of
        // the whole output first would cost its time and its fresh pages for every strip.
        auto failure = network.run_with(*run_on, [&](const TensorView& output)
                                                     -> std::optional<std::string> {
            const auto& shape = output.shape;
            if (shape.size() != 4 || shape[0] != 1 || shape[1] != 1 ||
                shape[2] != run_on->shape[2] || shape[3] != run_on->shape[3] ||
                output.data.size() != std::size_t(shape[2]) * std::size_t(shape[3]))
                return std::string("detection output has an unexpected shape");
            const cv::Mat part(static_cast<int>(shape[2]), static_cast<int>(shape[3]), CV_32F,
                               const_cast<float*>(output.data.data()));
            const int offset = begin - from;
            if (across)
                part(cv::Rect(offset, 0, end - begin, h))
                    .copyTo(map(cv::Rect(begin, 0, end - begin, h)));
            else
                part(cv::Rect(0, offset, w, end - begin))
                    .copyTo(map(cv::Rect(0, begin, w, end - begin)));
            return std::nullopt;
        });
        if (failure) return std::unexpected(std::move(*failure));
    }
    return map;
}

namespace {

// The word region of one contour of the thresholded map, or nothing when the contour is a
// speck or its box is not confidently text.
std::optional<WordRegion> region_of_contour(const std::vector<cv::Point>& contour,
                                            const cv::Mat& probability, float scale_x,
                                            float scale_y, cv::Size image_size,
                                            const DetectParams& params) {
    cv::RotatedRect rect = cv::minAreaRect(contour);
    if (std::min(rect.size.width, rect.size.height) < params.min_size) return std::nullopt;
    float score = box_score(probability, rect);
    // A map with NaN inside the box (a broken network) scores NaN, which is no confidence.
    if (!(score >= box_threshold_of(rect, params))) return std::nullopt;

    // Grow every side by the same distance: area * ratio / perimeter of the rectangle.
    float w = rect.size.width, h = rect.size.height;
    float distance = w * h * params.unclip_ratio / (2 * (w + h));
    rect.size.width += 2 * distance;
    rect.size.height += 2 * distance;
    if (std::min(rect.size.width, rect.size.height) < params.min_size + 2) return std::nullopt;

    Quad quad = quad_of(rect);
    for (auto& p : quad) {
        p.x = std::clamp(p.x * scale_x, 0.0f, float(image_size.width));
        p.y = std::clamp(p.y * scale_y, 0.0f, float(image_size.height));
    }
    return WordRegion{quad, score};
}

}  // namespace

std::vector<WordRegion> regions_from_probability_map(const cv::Mat& probability, float scale_x,
                                                     float scale_y, cv::Size image_size,
                                                     const DetectParams& params) {
    cv::Mat bitmap = probability > params.threshold;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    // Each contour is judged on its own, so they are judged on several threads at once and
    // kept in the order the contours were found.
    const int examined = std::min(int(contours.size()), std::max(params.max_candidates, 0));
    std::vector<std::optional<WordRegion>> found(static_cast<std::size_t>(examined));
    cv::parallel_for_(cv::Range(0, examined), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i)
            found[std::size_t(i)] = region_of_contour(contours[std::size_t(i)], probability,
                                                      scale_x, scale_y, image_size, params);
    });
    std::vector<WordRegion> regions;
    for (auto& region : found)
        if (region) regions.push_back(*region);
    return regions;
}

// Half the width of a bubble's inside box, in radii of the ring's inner edge.
constexpr float bubble_half_width = 0.62f;

namespace {

// The edge of ink a contour traces when it is round and within the bubble size range.
std::optional<Circle> round_edge(const std::vector<cv::Point>& contour,
                                 const DetectParams& params) {
    if (contour.size() < 16) return std::nullopt;
    const float min_perimeter = 2 * float(CV_PI) * params.bubble_min_radius;
    double perimeter = cv::arcLength(contour, true);
    if (perimeter < min_perimeter || perimeter > 2 * CV_PI * params.bubble_max_radius * 1.2)
        return std::nullopt;
    double area = cv::contourArea(contour);
    if (4 * CV_PI * area / (perimeter * perimeter) < params.bubble_roundness) return std::nullopt;
    Circle c;
    cv::minEnclosingCircle(contour, c.center, c.radius);
    if (c.radius >= params.bubble_min_radius && c.radius <= params.bubble_max_radius) return c;
    return std::nullopt;
}

}  // namespace

std::vector<Circle> find_rings(const cv::Mat& ink, const DetectParams& params) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(ink, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);

    // Each contour is measured on its own, on several threads at once, in the order found.
    std::vector<std::optional<Circle>> edges(contours.size());
    cv::parallel_for_(cv::Range(0, int(contours.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i)
            edges[std::size_t(i)] = round_edge(contours[std::size_t(i)], params);
    });
    std::vector<Circle> round;
    for (const auto& edge : edges)
        if (edge) round.push_back(*edge);
    // A drawn ring has a round outer and inner edge close together; the bowl of an O, a D or a
    // bold zero is much thicker for its size.
    std::vector<Circle> rings;
    for (const auto& inner : round)
        for (const auto& outer : round)
            if (outer.radius > inner.radius && outer.radius < inner.radius / params.bubble_ring &&
                cv::norm(outer.center - inner.center) < 0.2f * inner.radius) {
                rings.push_back(inner);
                break;
            }
    return rings;
}

std::vector<WordRegion> find_bubbles(const cv::Mat& ink, std::span<const Circle> rings) {
    std::vector<WordRegion> bubbles;
    for (const auto& c : rings) {
        // A box inside the ring that keeps clear of it, also once the cut's end margins are
        // added: two digits fit across it.
        float half_w = bubble_half_width * c.radius, half_h = 0.58f * c.radius;
        cv::Rect inside = cv::Rect(cvRound(c.center.x - half_w), cvRound(c.center.y - half_h),
                                   cvRound(2 * half_w), cvRound(2 * half_h)) &
                          cv::Rect(0, 0, ink.cols, ink.rows);
        if (inside.width < 4 || inside.height < 4) continue;
        // A lettered bubble holds a fair amount of ink; an empty ring or a filled dot does not.
        double share = cv::countNonZero(ink(inside)) / double(inside.area());
        if (share < 0.04 || share > 0.6) continue;
        // The region hugs the lettering, with the margin the detector's regions have: the
        // recognition network expects letters to fill most of the line's height.
        std::vector<cv::Point> inked;
        cv::findNonZero(ink(inside), inked);
        cv::Rect glyphs = cv::boundingRect(inked);
        // It is kept at least as wide as high: a bubble's lettering is upright, never turned.
        float margin = 0.2f * float(glyphs.height);
        float cx = float(inside.x) + float(glyphs.x) + float(glyphs.width) / 2;
        float half = std::max(float(glyphs.width), 1.2f * float(glyphs.height)) / 2 + margin;
        float x0 = cx - half, x1 = cx + half;
        float y0 = float(inside.y + glyphs.y) - margin,
              y1 = float(inside.y + glyphs.br().y) + margin;
        Quad quad{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}};
        bool seen = false;
        for (const auto& b : bubbles)
            seen = seen || (b.quad[0].x == quad[0].x && b.quad[0].y == quad[0].y);
        if (!seen) bubbles.push_back({quad, 1.0f, true});
    }
    return bubbles;
}

std::vector<WordRegion> drop_empty_rings(std::vector<WordRegion> regions, const cv::Mat& ink,
                                         std::span<const Circle> rings,
                                         const DetectParams& params) {
    for (const auto& c : rings) {
        // Nothing inside the ring but paper: an empty bubble, a hole or a symbol.
        // (A speck or two of dirt aside.)
        const float r = 0.6f * c.radius;
        cv::Rect inside = cv::Rect(cvRound(c.center.x - r), cvRound(c.center.y - r),
                                   cvRound(2 * r), cvRound(2 * r)) &
                          cv::Rect(0, 0, ink.cols, ink.rows);
        if (inside.empty() || cv::countNonZero(ink(inside)) > 0.005 * inside.area()) continue;
        // The detector's region around the ring alone (not a word that holds a round letter).
        std::erase_if(regions, [&](const WordRegion& region) {
            cv::Rect2f box = cv::boundingRect(std::vector<cv::Point2f>{
                to_cv(region.quad[0]), to_cv(region.quad[1]), to_cv(region.quad[2]),
                to_cv(region.quad[3])});
            const cv::Point2f centre(box.x + box.width / 2, box.y + box.height / 2);
            const float outer = c.radius / params.bubble_ring;
            return cv::norm(centre - c.center) < 0.3f * c.radius &&
                   std::max(box.width, box.height) < 3.2f * outer;
        });
    }
    return regions;
}

std::vector<WordRegion> merge_bubbles(std::vector<WordRegion> regions,
                                      std::span<const WordRegion> bubbles) {
    for (const auto& b : bubbles) {
        // A region that takes in the bubble's lettering and no more than the ring around it.
        cv::Point2f centre = (to_cv(b.quad[0]) + to_cv(b.quad[2])) * 0.5f;
        float reach = 1.6f * std::max(b.quad[1].x - b.quad[0].x, b.quad[3].y - b.quad[0].y);
        std::erase_if(regions, [&](const WordRegion& r) {
            for (const auto& p : r.quad)
                if (std::abs(p.x - centre.x) > reach || std::abs(p.y - centre.y) > reach)
                    return false;
            cv::Point2f rc = (to_cv(r.quad[0]) + to_cv(r.quad[2])) * 0.5f;
            return cv::norm(rc - centre) < 0.5f * reach;
        });
        regions.push_back(b);
    }
    return regions;
}

}  // namespace ardel::ocr::engine
