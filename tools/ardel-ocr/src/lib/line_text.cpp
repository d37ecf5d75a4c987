// Line assembly and filtering: joins a line's words, normalises its spacing, keeps or drops it.
#include "lib/line_text.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/unicode_text.h"

namespace ardel::ocr {
namespace {

// A word's height; boxes turned upside down or not a number give 0 so they take no part.
float word_height(const OcrBox& box) {
    const float h = box.y1 - box.y0;
    if (std::isnan(h) || h < 0.0f) return 0.0f;
    return h;
}

// The height at position floor(n/2) of the ascending positive heights: for an even count the
// upper of the two middle ones, never their mean.
float reference_height(std::span<const OcrWord> words) {
    std::vector<float> heights;
    heights.reserve(words.size());
    for (const OcrWord& word : words) {
        const float h = word_height(word.bbox);
        if (h > 0.0f) heights.push_back(h);
    }
    if (heights.empty()) return 0.0f;
    const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
    std::nth_element(heights.begin(), middle, heights.end());
    return *middle;
}

}  // namespace

std::string join_words(std::span<const OcrWord> words, float space_ratio) {
    const float m = reference_height(words);
    const float threshold = m > 0.0f ? space_ratio * m : 0.0f;

    std::string joined;
    const OcrWord* previous = nullptr;
    for (const OcrWord& word : words) {
        const std::string_view text = unicode::trim(word.text);
        if (text.empty()) continue;  // blank words neither add text nor anchor the next gap
        if (previous != nullptr && word.bbox.x0 - previous->bbox.x1 > threshold) {
            joined.push_back(' ');
        }
        joined.append(text);
        previous = &word;
    }
    return normalize_spacing(joined);
}

std::string normalize_spacing(std::string_view text) {
    // Collapse every run of spacing characters into one SPACE; other whitespace stays as it is.
    std::string collapsed;
    collapsed.reserve(text.size());
    bool in_run = false;
    for (std::size_t at = 0; at < text.size();) {
        const unicode::Decoded d = unicode::decode_at(text, at);
        if (unicode::is_spacing(d.value)) {
            if (!in_run) collapsed.push_back(' ');
            in_run = true;
        } else {
            collapsed.append(text.substr(at, d.length));
            in_run = false;
        }
        at += d.length;
    }

    const std::string_view trimmed = unicode::trim(collapsed);

    // " . " becomes " \u00B7 "; the search resumes behind each replaced match.
    std::string out;
    out.reserve(trimmed.size() + 8);
    std::size_t at = 0;
    while (true) {
        const std::size_t found = trimmed.find(" . ", at);
        if (found == std::string_view::npos) break;
        out.append(trimmed.substr(at, found - at));
        out += " \u00B7 ";
        at = found + 3;
    }
    out.append(trimmed.substr(at));
    return out;
}

bool keep_line(std::string_view text, float line_height, float min_height) {
    if (text.empty()) return false;
    std::uint64_t alnum = 0;
    std::uint64_t visible = 0;
    for (std::size_t at = 0; at < text.size();) {
        const unicode::Decoded d = unicode::decode_at(text, at);
        if (unicode::is_alnum(d.value)) ++alnum;
        if (!unicode::is_whitespace(d.value)) ++visible;
        at += d.length;
    }
    if (line_height <= 0.0f || alnum == 0) return false;
    const float ratio = static_cast<float>(alnum) / static_cast<float>(visible);
    return !(ratio < 0.5f && line_height < min_height);
}

std::uint64_t count_alnum(std::string_view text) {
    std::uint64_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        const unicode::Decoded d = unicode::decode_at(text, at);
        if (unicode::is_alnum(d.value)) ++count;
        at += d.length;
    }
    return count;
}

}  // namespace ardel::ocr
