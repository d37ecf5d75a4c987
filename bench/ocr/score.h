// Scoring recognised words against a tile's ground truth: character error rate and word recall.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tiles.h"

namespace ardel::bench {

struct FoundWord {
    std::string text;
    ocr::testing::Bounds box;
};

struct Score {
    std::size_t truth_chars = 0;  // characters of the ground truth, single spaces between words
    std::size_t errors = 0;       // edits to the matched labels plus characters found off them
    std::size_t truth_words = 0;
    std::size_t found_words = 0;   // ground-truth words read exactly, on their label
    std::size_t turned_words = 0;  // the same for labels turned 90 degrees
    std::size_t turned_found = 0;

    Score& operator+=(const Score& o);
    double cer() const { return truth_chars ? double(errors) / double(truth_chars) : 0; }
    double recall() const { return truth_words ? double(found_words) / double(truth_words) : 1; }
};

// Each found word belongs to the label whose box holds its centre; the words of a label, in
// its reading direction and joined by single spaces, are compared with its text by edit
// distance. Words on no label are errors of their full length (text invented off the text).
// Labels not read exactly are added to `misses`, when given, as "truth -> found" lines.
Score score_tile(const Tile& truth, const std::vector<FoundWord>& found,
                 std::vector<std::string>* misses = nullptr);

// Levenshtein distance over Unicode scalar values.
std::size_t edit_distance(const std::string& a, const std::string& b);

}  // namespace ardel::bench
