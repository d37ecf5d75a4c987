// The benchmark's tiles: drawing-like images with their ground truth, drawn from a fixed seed.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "render.h"

namespace ardel::bench {

struct TruthLabel {
    std::string text;
    ocr::testing::Bounds box;
    int turn = 0;  // 0, 90 (reads downwards) or -90 (reads upwards)
};

struct Tile {
    // "plan", "notes", "title block", "section", "schedule", "notation", "empty"
    std::string kind;
    std::string family = "DejaVu Sans";  // the typeface family its lettering is drawn in
    std::string degraded;                // how the copy was spoiled; empty for a clean tile
    // A skewed copy is the drawn tile turned by this many degrees (counter-clockwise) about
    // its centre; the labels' boxes stay those of the drawn tile.
    double skew = 0;
    float centre_x = 0, centre_y = 0;
    std::vector<TruthLabel> labels;
};

// The first set: 1024 x 1024 tiles in DejaVu Sans, its condensed and mono faces.
Tile draw_tile(int index, ocr::testing::Canvas& canvas);

// The second set: 1024 x 1024 tiles, each lettered in one family of the fonts drawings use
// (Liberation Sans and Sans Narrow, Liberation Mono, DejaVu Sans and Sans Condensed, DejaVu
// Sans Mono, Noto Sans, the Hershey stroke fonts) in all of its faces, with dense notes from
// 7 px cap height, drawing notation, and one tile in three a spoiled copy (see `degrade`).
Tile draw_wide_tile(int index, ocr::testing::Canvas& canvas);

// Families of the second set, in the order draw_wide_tile cycles through them.
const std::vector<std::string>& wide_families();

// Spoils a tile of the second set as the tile says (skew, blur, noise, JPEG or a mix), in
// place on its 8-bit BGR pixels, noting a skew in the tile. Seeded by `index`.
void degrade(int index, cv::Mat& bgr, Tile& tile);

}  // namespace ardel::bench
