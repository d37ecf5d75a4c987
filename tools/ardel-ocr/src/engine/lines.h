// Stage 3, find text lines: word regions grouped into lines, in reading order.
#pragma once

#include <span>
#include <vector>

#include "engine/engine.h"

namespace ardel::ocr::engine {

struct LineParams {
    // Two regions share a line when their extents across the line overlap by at least this
    // share of the thinner one: words of one line sit on the same band, neighbouring lines of
    // a note overlap little once the detector's margins are counted.
    float min_overlap = 0.6f;
    // ...and the gap between them along the line is at most this many thicknesses of the
    // thicker one: wider gaps on drawings separate different labels, not words.
    float max_gap = 1.5f;
    // ...and their thicknesses differ by less than this factor, so a title does not swallow
    // the small note beside it.
    float max_thickness_ratio = 1.6f;
    // A vertical line needs a region at least this many times longer than thick: short words
    // in a table's column (a door type "FG" in a cell as tall as wide) stack with gaps like a
    // turned label's, but a turned label of more than a letter or two is clearly long.
    float turned_aspect = 1.5f;
};

// Groups regions into lines. A line is horizontal (its words left to right) or, when its
// regions are tall, vertical (its words top to bottom; recognition decides which way it
// reads). Lines come top to bottom, and left to right among lines on the same band.
std::vector<TextLine> group_into_lines(std::span<const WordRegion> regions,
                                       const LineParams& params);

}  // namespace ardel::ocr::engine
