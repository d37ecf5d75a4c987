// Drawing-like 1024 x 1024 tiles with their ground truth: title-block fields, notes in
// capitals, dimension strings, grid and door tags, turned labels, small and large lettering,
// line work.
#pragma once

#include <string>
#include <vector>

#include "render.h"

namespace ardel::bench {

// One label as drawn: its text, its box in image pixels and which way it reads.
struct TruthLabel {
    std::string text;
    ocr::testing::Bounds box;
    int turn = 0;  // 0, 90 (reads downwards) or -90 (reads upwards)
};

struct Tile {
    std::string kind;  // "plan", "notes", "title block", "section", "schedule", "empty"
    std::vector<TruthLabel> labels;
};

// Draws tile number `index` (deterministic for a given index) on a 1024 x 1024 canvas.
Tile draw_tile(int index, ocr::testing::Canvas& canvas);

}  // namespace ardel::bench
