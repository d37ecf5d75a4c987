// Scoring: words matched to labels by position, then edit distance and exact word matches.
#include "score.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "lib/unicode_text.h"

namespace ardel::bench {
namespace {

// Decodes UTF-8 into code points, advancing by each decoded length, so a multi-byte character
// counts as one in lengths and edits.
std::u32string decode(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto d = ocr::unicode::decode_at(s, i);
        out += d.value;
        i += d.length;
    }
    return out;
}

// Splits on spaces only. Runs of spaces collapse and ends are trimmed: "A  B " gives {"A", "B"}.
std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::string current;
    for (char c : text) {
        if (c == ' ') {
            if (!current.empty()) words.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) words.push_back(current);
    return words;
}

// Joins with single spaces, so join(split_words(s)) normalises a label's spacing.
std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace

// Plain sums: cer() and recall() on a total weigh tiles by their characters and words.
Score& Score::operator+=(const Score& o) {
    truth_chars += o.truth_chars;
    errors += o.errors;
    truth_words += o.truth_words;
    found_words += o.found_words;
    turned_words += o.turned_words;
    turned_found += o.turned_found;
    return *this;
}

// Levenshtein distance kept in one row. `diagonal` holds the previous row's value at j-1 before
// row[j] is overwritten. "KITCHEN" against "KITCHFN" gives 1.
std::size_t edit_distance(const std::string& a8, const std::string& b8) {
    std::u32string a = decode(a8), b = decode(b8);
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t next =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = row[j];
            row[j] = next;
        }
    }
    // With `b` empty the loops leave row[0] = a.size(), so missing text costs its full length.
    return row[b.size()];
}

Score score_tile(const Tile& truth, const std::vector<FoundWord>& found_words,
                 std::vector<std::string>* misses) {
    Score score;
    // On a skewed copy, words are turned back onto the drawn tile, where the labels' boxes are.
    std::vector<FoundWord> found = found_words;
    // A skew of 0 leaves the found boxes as read.
    if (truth.skew != 0) {
        // The negated angle undoes the turn degrade applied, in radians.
        const double a = -truth.skew * 3.14159265358979 / 180;
        for (auto& w : found) {
            const double cx = (w.box.x0 + w.box.x1) / 2 - truth.centre_x,
                         cy = (w.box.y0 + w.box.y1) / 2 - truth.centre_y;
            // Image y grows downwards: a counter-clockwise turn on screen is clockwise in maths.
            const float nx = float(cx * std::cos(a) + cy * std::sin(a)) + truth.centre_x,
                        ny = float(-cx * std::sin(a) + cy * std::cos(a)) + truth.centre_y;
            // Only the centre is turned; the box keeps its width and height and stays
            // axis-aligned.
            const float hw = (w.box.x1 - w.box.x0) / 2, hh = (w.box.y1 - w.box.y0) / 2;
            w.box = {nx - hw, ny - hh, nx + hw, ny + hh};
        }
    }
    std::vector<std::vector<const FoundWord*>> on_label(truth.labels.size());
    for (const auto& w : found) {
        float cx = (w.box.x0 + w.box.x1) / 2, cy = (w.box.y0 + w.box.y1) / 2;
        // A word goes to the smallest label whose box, grown by m, holds its centre, so a word
        // inside nested boxes lands on the innermost label.
        int best = -1;
        float best_area = 0;
        for (std::size_t l = 0; l < truth.labels.size(); ++l) {
            const auto& b = truth.labels[l].box;
            const float m = 4;  // anti-aliasing and rounding at the label's edges
            if (cx < b.x0 - m || cx > b.x1 + m || cy < b.y0 - m || cy > b.y1 + m) continue;
            float area = (b.x1 - b.x0) * (b.y1 - b.y0);
            if (best < 0 || area < best_area) {
                best = int(l);
                best_area = area;
            }
        }
        if (best < 0) {
            // An unmatched word costs every code point it has.
            score.errors += decode(w.text).size();
            if (misses) misses->push_back("(off any label) -> " + w.text);
        } else
            on_label[std::size_t(best)].push_back(&w);
    }
    for (std::size_t l = 0; l < truth.labels.size(); ++l) {
        const auto& label = truth.labels[l];
        auto words = on_label[l];
        // Reading direction of the label.
        auto key = [&](const FoundWord* w) {
            float cx = (w->box.x0 + w->box.x1) / 2, cy = (w->box.y0 + w->box.y1) / 2;
            // Turn 90 orders by increasing y, -90 by decreasing y, and anything else left to right
            // by x.
            return label.turn == 90 ? cy : label.turn == -90 ? -cy : cx;
        };
        std::stable_sort(words.begin(), words.end(),
                         [&](const FoundWord* a, const FoundWord* b) { return key(a) < key(b); });
        std::vector<std::string> found_texts;
        for (const auto* w : words) found_texts.push_back(w->text);
        auto truth_words = split_words(label.text);
        std::string truth_text = join(truth_words);
        score.truth_chars += decode(truth_text).size();
        // No words on a label costs its whole text; "STAIR 1" read as "STAIR" costs 2.
        score.errors += edit_distance(truth_text, join(found_texts));
        if (misses && truth_text != join(found_texts))
            misses->push_back(truth_text +
                              (label.turn ? " (turned " + std::to_string(label.turn) + ")" : "") +
                              " -> " + join(found_texts));
        // Exact words, each found word used once.
        std::multiset<std::string> pool(found_texts.begin(), found_texts.end());
        std::size_t hits = 0;
        for (const auto& t : truth_words)
            if (auto it = pool.find(t); it != pool.end()) {
                ++hits;
                pool.erase(it);
            }
        score.truth_words += truth_words.size();
        score.found_words += hits;
        if (label.turn != 0) {
            score.turned_words += truth_words.size();
            score.turned_found += hits;
        }
    }
    return score;
}

}  // namespace ardel::bench
