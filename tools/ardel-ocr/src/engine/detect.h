// Stage 2, detect words: the detection network's probability map turned into word regions.
#pragma once

#include <opencv2/core.hpp>
#include <span>
#include <vector>

#include "engine/engine.h"

namespace ardel::ocr::engine {

// Differentiable-binarisation post-processing. The defaults are the detector's published
// inference settings, checked on drawing tiles.
struct DetectParams {
    // A pixel is text when its probability exceeds this: the map is near 0 or near 1 away from
    // edges, and 0.3 keeps thin strokes of small lettering joined.
    float threshold = 0.3f;
    // A region is kept when the mean probability inside its rectangle reaches this; line work
    // and hatching give weaker, patchy responses than lettering.
    float box_threshold = 0.6f;
    // The network marks a shrunk core of each word; growing the rectangle by
    // area * ratio / perimeter on every side restores the word's outline.
    float unclip_ratio = 1.5f;
    // Regions whose short side is below this many map pixels are specks, not text (checked
    // before and, plus 2, after growing).
    float min_size = 3;
    // Upper bound on contours examined, so a noisy map cannot take unbounded time.
    int max_candidates = 3000;
};

// Regions of a probability map (CV_32F, one value per detection-input pixel), scaled to image
// pixels by `scale_x` and `scale_y` and kept inside `image_size`.
std::vector<WordRegion> regions_from_probability_map(const cv::Mat& probability, float scale_x,
                                                     float scale_y, cv::Size image_size,
                                                     const DetectParams& params);

// The fine pass's regions plus those of the coarse pass that overlap none of them: the coarse
// pass only adds what the fine one missed, it never replaces a finer outline.
std::vector<WordRegion> merge_coarse_regions(std::vector<WordRegion> fine,
                                             std::span<const WordRegion> coarse);

}  // namespace ardel::ocr::engine
