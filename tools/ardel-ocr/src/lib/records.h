// Records of the sidecar's JSON report: one entry per image, each line with its words and boxes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ardel::ocr {

// Axis-aligned bounds in pixels of the decoded image; origin top-left, y grows downwards.
// Not clamped to the image: values below 0 or beyond the width and height occur.
struct OcrBox {
    float x0 = 0;  // smallest x
    float y0 = 0;  // smallest y (top edge)
    float x1 = 0;  // largest x
    float y1 = 0;  // largest y (bottom edge)
};

struct OcrWord {
    std::string text;  // characters as recognised, UTF-8
    OcrBox bbox;
};

struct OcrLine {
    std::string text;  // joined, normalised and corrected
    OcrBox bbox;
    std::vector<OcrWord> words;
};

struct OcrImageResult {
    std::string image;  // the path as given on the command line
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<OcrLine> lines;
};

struct OcrBlankEntry {
    std::string image;
    std::string reason;  // "blank: {n} character(s)"
};

struct OcrErrorEntry {
    std::string image;
    std::string error;
};

struct OcrReport {
    std::uint32_t version = 1;
    std::vector<OcrImageResult> images;
    std::vector<OcrBlankEntry> skipped;
    std::vector<OcrErrorEntry> errors;
};

}  // namespace ardel::ocr
