// Line assembly and filtering: a recognised line's words become its text, which is kept or dropped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records.h"

namespace ardel::ocr {

// Joins the words in the given order, with one space where the horizontal gap between a word
// and the previous contributing word exceeds space_ratio times the median word height; then
// normalize_spacing.
std::string join_words(std::span<const OcrWord> words, float space_ratio);

// Collapses runs of TAB, SPACE and NO-BREAK SPACE into one space, trims White_Space at both
// ends, and turns each " . " into " \u00B7 " (left to right, no overlap).
std::string normalize_spacing(std::string_view text);

// True when the line is worth reporting: it has letters or digits and a positive height, and
// either they make up at least half of its visible characters or the line is min_height tall.
bool keep_line(std::string_view text, float line_height, float min_height);

// Number of letters (Alphabetic) and digits (Nd, Nl, No) in the text.
std::uint64_t count_alnum(std::string_view text);

}  // namespace ardel::ocr
