// The recognition of one image: engine stages, line assembly, filtering and correction.
#pragma once

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine.h"
#include "lib/dictionary.h"
#include "lib/records.h"
#include "options.h"

namespace ardel::ocr {

// Axis-aligned bounds of a rotated rectangle's corners; a coordinate that is not a number
// is left out (all of them left out gives x0 = y0 = +inf and x1 = y1 = -inf).
OcrBox bounds_of(const engine::Quad& corners);

// The words of a recognised line: maximal runs of characters other than U+0020, each with
// the bounds of the rotated rectangle around its characters. No other character separates.
std::vector<OcrWord> collect_words(std::span<const engine::RecognizedChar> line);

// The words as join_words should measure them. join_words takes the gaps between words along
// x; the words of a line that runs up or down the image (lettering turned 90 degrees) are
// stacked along y, where every x-gap is negative and they would run together. For such a line
// each word's box is given in the line's own frame (x along the reading direction from the
// first character to the last, y across it); any other line's words come back unchanged.
std::vector<OcrWord> words_in_reading_frame(std::span<const OcrWord> words,
                                            std::span<const engine::RecognizedChar> line);

// What one image path contributes to the report.
using ImageEntry = std::variant<OcrImageResult, OcrBlankEntry, OcrErrorEntry>;

// Decodes and recognises one image. Every failure becomes an OcrErrorEntry; it never stops
// the run. Lines that keep_line rejects are dropped; when the letters and digits of the kept
// lines are fewer than options.min_text the image is an OcrBlankEntry.
ImageEntry recognize_image(const engine::OcrEngine& engine, const TermDictionary& dictionary,
                           const SidecarOptions& options, const std::string& path);

// Appends the entry to the report's list of its kind.
void add_entry(OcrReport& report, ImageEntry entry);

}  // namespace ardel::ocr
