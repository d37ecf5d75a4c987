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
    // Tag bubbles (a grid letter or number in a circle): the detector passes over a lone
    // character ringed by a circle at any scale, so the insides of rings of this radius in
    // image pixels, holding ink, become regions of their own...
    float bubble_min_radius = 7;
    float bubble_max_radius = 60;
    // ...as round as this (4 pi area / perimeter squared; a drawn circle scores about 0.9)...
    float bubble_roundness = 0.8f;
    // ...whose inner edge is at least this share of the outer one (a pen line, not the bowl
    // of a letter)...
    float bubble_ring = 0.75f;
};

// Regions of a probability map (CV_32F, one value per detection-input pixel), scaled to image
// pixels by `scale_x` and `scale_y` and kept inside `image_size`.
std::vector<WordRegion> regions_from_probability_map(const cv::Mat& probability, float scale_x,
                                                     float scale_y, cv::Size image_size,
                                                     const DetectParams& params);

// Regions for the insides of tag bubbles: rings within the size range that hold ink. `ink`
// is the image's ink mask (non-zero where inked).
std::vector<WordRegion> find_bubbles(const cv::Mat& ink, const DetectParams& params);

// The regions with each bubble's inside added, replacing any region that lies within that
// bubble (such a region takes in the ring, which reads as brackets).
std::vector<WordRegion> merge_bubbles(std::vector<WordRegion> regions,
                                      std::span<const WordRegion> bubbles);

}  // namespace ardel::ocr::engine
