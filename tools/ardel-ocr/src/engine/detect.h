// Stage 2, detect words: the detection network's probability map turned into word regions.
#pragma once

#include <expected>
#include <opencv2/core.hpp>
#include <string>
#include <span>
#include <vector>

#include "engine/engine.h"
#include "engine/network.h"

namespace ardel::ocr::engine {

// Differentiable-binarisation post-processing. The defaults are the detector's published
// inference settings, checked on drawing tiles.
struct DetectParams {
    // The network is run on at most this many input pixels at a time, larger inputs in
    // strips: its working memory grows with the pixels of a run, about 180 MB for a million.
    long window_pixels = 512 * 1024;
    // Context each strip takes in beyond its inner edges, in input pixels: more than the
    // lettering's height, so that a word across a seam is seen whole from either side.
    int window_margin = 64;
    // A pixel is text when its probability exceeds this: the map is near 0 or near 1 away from
    // edges, and 0.3 keeps thin strokes of small lettering joined.
    float threshold = 0.3f;
    // A region is kept when the mean probability inside its rectangle reaches this; line work
    // and hatching give weaker, patchy responses than lettering.
    float box_threshold = 0.6f;
    // ...and a long thin core (at least `thin_aspect` times longer than wide: a line of small
    // lettering) from this: the blurred edges that frame every core dilute a thin one's mean
    // the more the thinner it is, while patchy responses to line work form compact blobs.
    float thin_box_threshold = 0.45f;
    float thin_aspect = 3.0f;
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

// The detection network's probability map (CV_32F, one value per input pixel) of a
// 1 x 3 x H x W input. An input larger than `window_pixels` is run in strips along its longer
// side, each with `window_margin` pixels of context on its inner edges, and the strips'
// centres make up the map: the network's working memory follows the size of one run, and
// every pixel still sees the lettering around it. Fails with the network's message, or when
// its output is not one map of the input's size.
std::expected<cv::Mat, std::string> probability_map(const Network& network, const Tensor& tensor,
                                                    const DetectParams& params);

// The mean probability a core of the map (the rectangle around one of its contours) needs to
// become a region: `thin_box_threshold` for a long thin one, `box_threshold` for any other.
float box_threshold_of(const cv::RotatedRect& core, const DetectParams& params);

// Regions of a probability map (CV_32F, one value per detection-input pixel), scaled to image
// pixels by `scale_x` and `scale_y` and kept inside `image_size`.
std::vector<WordRegion> regions_from_probability_map(const cv::Mat& probability, float scale_x,
                                                     float scale_y, cv::Size image_size,
                                                     const DetectParams& params);

// A circle in image pixels.
struct Circle {
    cv::Point2f center;
    float radius;
};

// Pen-drawn rings within the bubble size range in an ink mask (non-zero where inked): the
// inner edge of each, in the order the mask's contours are found.
std::vector<Circle> find_rings(const cv::Mat& ink, const DetectParams& params);

// Regions for the insides of tag bubbles: the mask's rings (find_rings, which
// drop_empty_rings shares) that hold ink. `ink` is the image's ink mask (non-zero where inked).
std::vector<WordRegion> find_bubbles(const cv::Mat& ink, std::span<const Circle> rings);

// The regions less those that hold a pen-drawn ring of the bubble size range with nothing
// inside it and nothing else (an empty bubble, a hole, a symbol): the recognition network
// reads such a ring as a letter O or a zero. `rings` are the mask's rings (find_rings).
std::vector<WordRegion> drop_empty_rings(std::vector<WordRegion> regions, const cv::Mat& ink,
                                         std::span<const Circle> rings, const DetectParams& params);

// The regions with each bubble's inside added, replacing any region that lies within that
// bubble (such a region takes in the ring, which reads as brackets).
std::vector<WordRegion> merge_bubbles(std::vector<WordRegion> regions,
                                      std::span<const WordRegion> bubbles);

}  // namespace ardel::ocr::engine
