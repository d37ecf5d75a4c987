// Stage 4, recognise text: crops, batched network runs, greedy CTC, characters in the image.
#include "engine/recognize.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <cmath>
#include <limits>
#include <numeric>
#include <opencv2/imgproc.hpp>

#include "engine/parallel.h"

namespace ardel::ocr::engine {

namespace {

// Characters that differ from each other only as a letter differs from a digit, or in case.
constexpr std::u32string_view look_alike_groups[] = {U"0Oo", U"1Il"};

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

std::u32string_view look_alike_group(char32_t c) {
    for (auto g : look_alike_groups)
        if (g.find(c) != std::u32string_view::npos) return g;
    return {};
}

// The first class of the highest probability in a row, as std::max_element finds it: the
// highest value over independent lanes (which the compiler turns into vector instructions),
// then the first place it stands. A row holding NaN, which breaks the lanes' comparisons,
// takes the plain search.
int best_class(const float* row, int classes) {
    constexpr int lanes = 16;
    if (classes < lanes) return int(std::max_element(row, row + classes) - row);
    float top[lanes], sum[lanes];
    for (int j = 0; j < lanes; ++j) top[j] = sum[j] = row[j];
    int k = lanes;
    for (; k + lanes <= classes; k += lanes)
        for (int j = 0; j < lanes; ++j) {
            const float v = row[k + j];
            top[j] = v > top[j] ? v : top[j];
            sum[j] += v;
        }
    float best = top[0], total = sum[0];
    for (int j = 1; j < lanes; ++j) {
        best = top[j] > best ? top[j] : best;
        total += sum[j];
    }
    for (; k < classes; ++k) {
        best = row[k] > best ? row[k] : best;
        total += row[k];
    }
    if (std::isnan(total)) return int(std::max_element(row, row + classes) - row);
    for (k = 0; k < classes; ++k)
        if (row[k] == best) return k;
    return int(std::max_element(row, row + classes) - row);
}

}  // namespace

CtcResult decode_ctc(const float* probabilities, int columns, int classes,
                     std::span<const char32_t> alphabet, float ascii_tie, float mark_evidence) {
    CtcResult result;
    int previous = 0;
    const int named = std::min(classes, int(alphabet.size()) + 1);
    int space_class = 0;
    // The class of every look-alike in the alphabet.
    std::vector<std::pair<char32_t, int>> alike_class;
    // The classes of foot and inch marks and of their typographic twins, with the ASCII mark
    // each is written as.
    std::vector<std::pair<int, char32_t>> mark_class;
    // The classes of printable ASCII characters, in class order.
    std::vector<int> ascii_classes;
    for (int k = 1; k < named; ++k) {
        const char32_t c = alphabet[k - 1];
        if (c >= 0x21 && c <= 0x7E) ascii_classes.push_back(k);
        if (c == U' ') space_class = k;
        if (!look_alike_group(c).empty()) alike_class.emplace_back(c, k);
        if (c == U'\'' || c == 0x2032 || c == 0x2019) mark_class.emplace_back(k, U'\'');
        if (c == U'"' || c == 0x2033 || c == 0x201D) mark_class.emplace_back(k, U'"');
    }
    // The look-alikes of the last character: their best probabilities over its columns.
    auto note_look_alikes = [&](CtcChar& c, const float* row) {
        for (char32_t other : look_alike_group(c.ch)) {
            if (other == c.ch) continue;
            for (const auto& [ch, k] : alike_class) {
                if (ch != other) continue;
                auto it = std::find_if(c.look_alikes.begin(), c.look_alikes.end(),
                                       [&](const auto& a) { return a.first == other; });
                if (it == c.look_alikes.end())
                    c.look_alikes.emplace_back(other, row[k]);
                else
                    it->second = std::max(it->second, row[k]);
            }
        }
    };
    // Which characters were read from a mark's faint evidence.
    std::vector<bool> from_evidence;
    if (space_class != 0) result.space.reserve(std::size_t(std::max(columns, 0)));
    for (int col = 0; col < columns; ++col) {
        const float* row = probabilities + std::size_t(col) * classes;
        if (space_class != 0) result.space.push_back(row[space_class]);
        int best = best_class(row, classes);
        if (ascii_tie > 0 && best > 0 && best < named && alphabet[best - 1] > 0x7E) {
            // A look-alike outside ASCII (a prime for an apostrophe, a multiplication sign
            // for an X) gives way to the likeliest ASCII character when that one is close.
            int ascii = 0;
            for (int k : ascii_classes)
                if (ascii == 0 || row[k] > row[ascii]) ascii = k;
            if (ascii != 0 && row[ascii] >= ascii_tie * row[best]) best = ascii;
        }
        if (mark_evidence > 0 && best == 0 && !result.chars.empty() &&
            is_digit(result.chars.back().ch)) {
            // A measure's marks are small and often faint beside its digits, and the network
            // may leave the column blank while still seeing the mark: in the blank after a
            // digit, a foot or inch mark that reaches this much evidence is read.
            int mark = 0;
            char32_t as = 0;
            for (const auto& [k, ascii] : mark_class)
                if (row[k] >= mark_evidence && (mark == 0 || row[k] > row[mark])) {
                    mark = k;
                    as = ascii;
                }
            if (mark != 0) {
                result.chars.push_back({as, col, col, row[mark], {}});
                from_evidence.resize(result.chars.size(), false);
                from_evidence.back() = true;
                previous = -1;
                continue;
            }
        }
        // The network's own reading of a mark read just before from its evidence continues it.
        if (previous == -1 && best != 0)
            for (const auto& [k, ascii] : mark_class)
                if (k == best && ascii == result.chars.back().ch) previous = best;
        float p = row[best];
        if (best != 0 && best == previous && !result.chars.empty() &&
            result.chars.back().last == col - 1) {
            result.chars.back().last = col;
            result.chars.back().probability = std::max(result.chars.back().probability, p);
            note_look_alikes(result.chars.back(), row);
        } else if (best != 0 && std::size_t(best) <= alphabet.size()) {
            // A measure has one mark after its digits: a second one read within a column or
            // two of the first is the same glyph seen twice, or the two ticks of an inch mark
            // read one by one.
            const std::size_t n = result.chars.size();
            char32_t mark = 0;
            for (const auto& [k, ascii] : mark_class)
                if (k == best) mark = ascii;
            CtcChar* back = n >= 2 ? &result.chars.back() : nullptr;
            if (mark != 0 && back && (back->ch == U'\'' || back->ch == U'"') &&
                is_digit(result.chars[n - 2].ch) && col - back->last <= 2) {
                back->ch = U'"';
                back->last = col;
                back->probability = std::max(back->probability, p);
            } else {
                result.chars.push_back({alphabet[best - 1], col, col, p, {}});
                note_look_alikes(result.chars.back(), row);
            }
        }
        previous = best;
    }
    from_evidence.resize(result.chars.size(), false);
    // Marks read from faint evidence say nothing of how well the line reads as a whole.
    float sum = 0;
    int counted = 0;
    for (std::size_t i = 0; i < result.chars.size(); ++i)
        if (!from_evidence[i]) {
            sum += result.chars[i].probability;
            ++counted;
        }
    if (counted > 0) result.confidence = sum / float(counted);
    return result;
}

namespace {

// Marks that close a word (and usually hug its last letter).
bool closes(char32_t c) {
    return c == U'\'' || c == U'"' || c == U'.' || c == U',' || c == U':' || c == U';' ||
           c == U')' || c == U']' || c == U'!' || c == U'?' || c == U'%' || c == 0x2032 ||
           c == 0x2033 || c == 0x2019 || c == 0x201D;  // prime, double prime, right quotes
}

// Marks that open a word.
bool opens(char32_t c) { return c == U'(' || c == U'[' || c == 0x2018 || c == 0x201C; }

// Letters and digits of the scripts drawings are lettered in; other characters' glyph widths
// say nothing about the lettering's spacing.
bool letter_or_digit(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
           (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}

// Closing marks that also stand inside abbreviations and numbers (U.N.O., 1,000, 1:50).
bool stops(char32_t c) { return c == U'.' || c == U',' || c == U':' || c == U';'; }

// Lowercase letters of the scripts drawings are lettered in.
bool lowercase_letter(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7);
}

// Marks that join two words or numbers.
bool joins(char32_t c) { return c == U'-' || c == U'/' || c == 0x2013 || c == 0x2014; }

// Small marks at cap height that the network confuses with foot and inch marks.
bool mark_like(char32_t c) {
    return c == U'\'' || c == U'"' || c == U'*' || c == U'`' || c == 0xB4 || c == 0x2032 ||
           c == 0x2033 || c == 0x2019 || c == 0x201D;
}

bool hyphen_like(char32_t c) { return c == U'-' || c == 0x2013 || c == 0x2014; }

// Inch marks (and their typographic twins) and the per cent sign: they close a number.
bool closes_number(char32_t c) { return c == U'"' || c == 0x2033 || c == 0x201D || c == U'%'; }

}  // namespace

void settle_measure_marks(std::vector<char32_t>& text, const std::vector<bool>& word_end) {
    const std::size_t n = text.size();
    // Words: runs of characters between spaces and word ends.
    struct Word {
        std::size_t begin, end;
    };
    std::vector<Word> words;
    for (std::size_t i = 0; i < n;) {
        if (text[i] == U' ') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < n && !word_end[j] && text[j + 1] != U' ') ++j;
        words.push_back({i, j + 1});
        i = j + 1;
    }
    auto digits_before = [&](std::size_t from, std::size_t begin) {
        std::size_t k = from;
        while (k > begin && is_digit(text[k - 1])) --k;
        return from - k;
    };
    // Whether the word ends in feet, hyphen and whole inches (12'-6), marks settled or not.
    auto feet_and_inches = [&](const Word& w, std::size_t end) {
        std::size_t k = end;
        const std::size_t inches = digits_before(k, w.begin);
        if (inches == 0 || inches > 2) return false;
        k -= inches;
        if (k < w.begin + 3 || !hyphen_like(text[k - 1]) || !mark_like(text[k - 2])) return false;
        return digits_before(k - 2, w.begin) > 0;
    };
    // Whether the word is a fraction (1/2), with nothing after it but `end`.
    auto fraction = [&](const Word& w, std::size_t end) {
        std::size_t k = end;
        const std::size_t below = digits_before(k, w.begin);
        if (below == 0 || k - below <= w.begin || text[k - below - 1] != U'/') return false;
        return digits_before(k - below - 1, w.begin) > 0;
    };
    for (std::size_t wi = 0; wi < words.size(); ++wi) {
        const Word& w = words[wi];
        // Feet: a mark between digits and a hyphen that is followed by digits (12'-6").
        for (std::size_t i = w.begin + 1; i + 2 < w.end; ++i)
            if (mark_like(text[i]) && is_digit(text[i - 1]) && hyphen_like(text[i + 1]) &&
                is_digit(text[i + 2]))
                text[i] = U'\'';
        // Inches: the mark closing the inches of feet and inches (12'-6", 12'-6 1/2"), or a
        // star or typographic mark closing a fraction (5/8").
        const std::size_t last = w.end - 1;
        if (last <= w.begin || !mark_like(text[last])) continue;
        const bool measured =
            feet_and_inches(w, last) ||
            (fraction(w, last) && wi > 0 && words[wi - 1].end + 1 >= w.begin &&
             feet_and_inches(words[wi - 1], words[wi - 1].end));
        if (measured || (fraction(w, last) && text[last] != U'\''))
            text[last] = U'"';
    }
}

std::vector<char32_t> settle_look_alikes(std::span<const CtcChar> chars,
                                         const std::vector<bool>& word_end, float tie) {
    const std::size_t n = chars.size();
    std::vector<char32_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = chars[i].ch;
    auto ascii_letter = [](char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); };
    // Whether character i stands alone before its full stop as one of an abbreviation's
    // letters (O.C., U.N.O.).
    auto abbreviation_letter = [&](std::size_t i) {
        return (i == 0 || word_end[i - 1] || chars[i - 1].ch == U'.') && !word_end[i] &&
               i + 1 < n && chars[i + 1].ch == U'.';
    };
    // The nearest letter or digit in the word, in direction `step`, that is not a look-alike;
    // 0 when the word ends first. Letters count only across full stops (O.C., U.N.O.), digits
    // also across the marks of a measure (20'-0"), so that a sheet number's digits (A-101)
    // stay digits.
    // `stop` tells whether a full stop lay between (an abbreviation's letters).
    auto nearest = [&](std::size_t i, int step, bool& stop) -> char32_t {
        bool marks = false;
        stop = false;
        for (std::size_t j = i;;) {
            if (step < 0 && (j == 0 || word_end[j - 1])) return 0;
            if (step > 0 && (word_end[j] || j + 1 >= n)) return 0;
            j = step < 0 ? j - 1 : j + 1;
            const char32_t c = chars[j].ch;
            stop = stop || c == U'.';
            if (!look_alike_group(c).empty() || c == U'.') continue;
            if (is_digit(c)) return c;
            if (ascii_letter(c)) return marks ? 0 : c;
            marks = true;
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        const auto group = look_alike_group(chars[i].ch);
        if (group.empty()) continue;
        bool stop_before = false, stop_after = false;
        const char32_t before = nearest(i, -1, stop_before), after = nearest(i, 1, stop_after);
        auto side = [&](char32_t c) { return ascii_letter(c) ? 1 : is_digit(c) ? 2 : 0; };
        const int a = side(before), b = side(after);
        const int kind = a == 0 ? b : b == 0 ? a : a == b ? a : 3;
        // The word decides alone, however sure the network is of its choice, where it holds
        // the same kind on both sides (P0ST, 4O5), where it is a size or number whose only
        // letters are the x between figures (2x1O), or where the character is one of an
        // abbreviation's letters, each standing alone before its full stop (0.C., U.N.0.).
        const bool abbreviated = abbreviation_letter(i);
        auto figures_only = [&] {
            std::size_t from = i, to = i;
            while (from > 0 && !word_end[from - 1]) --from;
            while (to + 1 < n && !word_end[to]) ++to;
            bool figure = false;
            for (std::size_t j = from; j <= to; ++j) {
                const char32_t c = chars[j].ch;
                const bool size_x = (c == U'x' || c == U'X') && j > from && j < to &&
                                    is_digit(chars[j - 1].ch) && is_digit(chars[j + 1].ch);
                if (ascii_letter(c) && !size_x && look_alike_group(c).empty()) return false;
                figure = figure || (is_digit(c) && look_alike_group(c).empty());
            }
            return figure;
        };
        const bool figures = figures_only();
        const bool decided = (a != 0 && a == b) || figures ||
                             (kind == 1 && abbreviated && ((a == 1 && stop_before) ||
                                                           (b == 1 && stop_after)));
        char32_t want = 0;
        if (kind == 2 || figures) {
            want = group[0];
        } else if (kind == 1) {
            // The letter, in the case of the letters beside it.
            bool upper = true, lower = true;
            for (char32_t c : {before, after}) {
                if (!ascii_letter(c)) continue;
                upper = upper && c <= U'Z';
                lower = lower && c >= U'a';
            }
            if (upper) want = group[1];
            else if (lower) want = group[2];
            // A word's first letter may be a capital before small letters (Of, It).
            if (lower && (i == 0 || word_end[i - 1]) && chars[i].ch == group[1]) want = 0;
        }
        if (want == 0 || want == chars[i].ch) continue;
        for (const auto& [other, p] : chars[i].look_alikes)
            if (other == want && (decided || p >= tie * chars[i].probability)) out[i] = want;
    }
    // Glyphs told by their ink. The line's digits give its cap height: lining figures stand
    // as tall as capitals, and a small x stands some three quarters of that. Where no digit's
    // own piece could be told apart (heavy lettering runs its figures together), their middle
    // columns give it.
    std::vector<int> digit_heights, digit_bottoms;
    for (int pass = 0; pass < 2 && digit_heights.empty(); ++pass)
        for (const auto& c : chars) {
            const int top = pass == 0 ? c.ink_top : c.core_top;
            const int bottom = pass == 0 ? c.ink_bottom : c.core_bottom;
            if (!is_digit(c.ch) || top < 0) continue;
            digit_heights.push_back(bottom - top + 1);
            digit_bottoms.push_back(bottom);
        }
    // The figures' middle columns alone, from their tops down: a rule that the lettering
    // stands on runs into their feet, not their tops.
    std::vector<int> core_tops, core_heights;
    for (const auto& c : chars)
        if (is_digit(c.ch) && c.core_top >= 0) {
            core_tops.push_back(c.core_top);
            core_heights.push_back(c.core_bottom - c.core_top + 1);
        }
    auto median = [](std::vector<int>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return float(v[v.size() / 2]);
    };
    const float cap = digit_heights.empty() ? 0 : median(digit_heights);
    const float baseline = digit_bottoms.empty() ? 0 : median(digit_bottoms);
    const float core_top = core_tops.empty() ? 0 : median(core_tops);
    const float core_height = core_heights.empty() ? 0 : median(core_heights);
    // The nearest character in the line in direction `step` that is not a space or a mark.
    auto neighbour = [&](std::size_t i, int step) -> char32_t {
        for (std::size_t j = i; step < 0 ? j > 0 : j + 1 < n;) {
            j = step < 0 ? j - 1 : j + 1;
            if (chars[j].ch != U' ' && !mark_like(chars[j].ch)) return chars[j].ch;
        }
        return 0;
    };
    // Letters whose small form is the capital drawn smaller (c, o, s, v, w, x, z): their case is
    // told by the glyph's height against the line's capitals and digits, which stand alike.
    auto same_shape = [](char32_t c) {
        const char32_t lower = c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
        return std::u32string_view(U"cosvwxz").find(lower) != std::u32string_view::npos;
    };
    std::vector<int> capital_heights;
    for (const auto& c : chars)
        if (c.ink_top >= 0 && (is_digit(c.ch) || (c.ch >= U'A' && c.ch <= U'Z' &&
                                                      c.ch != U'J' && c.ch != U'Q' && !same_shape(c.ch))))
            capital_heights.push_back(c.ink_bottom - c.ink_top + 1);
    const float capital = capital_heights.empty() ? 0 : median(capital_heights);
    // Whether the word around character i holds no digit and no small letter but those of that
    // shape: a word of capitals (an abbreviation, O.C., E.W.), where such a letter read small
    // may be one more capital. The small letters of a word in small letters are left as read,
    // since a glyph's ink may take a piece of a neighbour's (a tall letter's); and only the
    // glyph's largest piece is measured, without a stop or a quotation mark the network
    // missed beside it.
    auto word_of = [&](std::size_t i) {
        std::size_t from = i, to = i;
        while (from > 0 && !word_end[from - 1]) --from;
        while (to + 1 < n && !word_end[to]) ++to;
        return std::pair{from, to};
    };
    auto capitals_word = [&](std::size_t i) {
        const auto [from, to] = word_of(i);
        for (std::size_t j = from; j <= to; ++j)
            if ((lowercase_letter(out[j]) && !same_shape(out[j])) || is_digit(out[j]))
                return false;
        return true;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const CtcChar& c = chars[i];
        const bool size_x = (c.ch == U'x' || c.ch == U'X' || c.ch == 0xD7) &&
                            (is_digit(neighbour(i, -1)) || is_digit(neighbour(i, 1)));
        // An x whose own piece could not be told apart (it runs into a rule it stands on, or
        // into its neighbours) is told by the top of its middle columns against the figures'
        // own: a small x stands a quarter to a third of their height lower, a capital as high
        // (its pointed arms a little lower at small sizes than the figures' flat tops).
        if (size_x && c.ink_top < 0 && c.core_top >= 0 && core_height > 0)
            out[i] = float(c.core_top) - core_top > core_height / 6 ? U'x' : U'X';
        // An equals sign read between a foot mark and the inches, whose glyph is one bar, is
        // the hyphen of feet and inches (3'-0"): heavy lettering's thick hyphen reads as one.
        if (c.ch == U'=' && c.bars == 1 && i > 0 && i + 1 < n && is_digit(chars[i + 1].ch) &&
            (chars[i - 1].ch == U'\'' || chars[i - 1].ch == 0x2032 || chars[i - 1].ch == 0x2019))
            out[i] = U'-';
        if (c.ink_top < 0) continue;
        if (capital > 0 && out[i] >= U'a' && same_shape(out[i]) && !c.crossed && capitals_word(i) &&
            float(c.body_bottom - c.body_top + 1) >= cap_share * capital)
            out[i] = out[i] - U'a' + U'A';
        if (size_x && cap > 0)
            out[i] = float(c.ink_bottom - c.ink_top + 1) >= cap_share * cap ? U'X' : U'x';
        if (c.crossed && (c.ch == U'0' || c.ch == U'O' || c.ch == U'o')) out[i] = 0xD8;
        // The at sign of a spacing (#4 @ 12", 2x6 @ 16" O.C.): a round glyph standing alone
        // before a number, either a ring around a small letter (four strokes across its middle)
        // or, after a word and before a measure, any glyph as wide as tall that is not crossed
        // (a stroke font's at sign is a disc at small sizes, a ring around a dot or a plain
        // ring at others); zeros are narrower, and so is a monospaced diameter sign.
        if (c.strokes > 0 && (i == 0 || word_end[i - 1]) && word_end[i]) {
            std::size_t next = i + 1, before = i;
            while (next < n && chars[next].ch == U' ') ++next;
            while (before > 0 && chars[before - 1].ch == U' ') --before;
            const bool after_word = before > 0 && letter_or_digit(chars[before - 1].ch);
            bool spacing = false;
            for (std::size_t j = next; j < n && is_digit(chars[j].ch); ++j)
                spacing = j + 1 < n && (chars[j + 1].ch == U'"' || chars[j + 1].ch == U'\'');
            if (next < n && is_digit(chars[next].ch) &&
                (c.strokes >= 4 || (c.wide && !c.crossed && after_word && spacing)))
                out[i] = U'@';
            // A zero or letter O alone at the start of a label or of a numbered note, before a
            // measure in inches, is the diameter sign (Ø 6" PIPE, 3. Ø 3/4" ANCHOR RODS): no
            // size is written after a lone zero. Small, blurred or monospaced, its stroke often
            // does not show.
            std::size_t from = before > 0 ? before - 1 : 0;
            while (from > 0 && !word_end[from - 1]) --from;
            bool numbered = before > 0 && chars[before - 1].ch == U'.' && from + 1 < before;
            for (std::size_t j = from; numbered && j + 1 < before; ++j)
                numbered = is_digit(chars[j].ch);
            std::size_t end = next;
            while (end < n && (is_digit(chars[end].ch) || chars[end].ch == U'/')) ++end;
            const bool inches = end > next && end < n && closes_number(chars[end].ch) &&
                                chars[end].ch != U'%' && (end + 1 == n || word_end[end]);
            if ((before == 0 || numbered) && inches && c.strokes < 4 &&
                (c.ch == U'0' || c.ch == U'O' || c.ch == U'o'))
                out[i] = 0xD8;
        }
        // A mark after a digit made of two pieces in the line's upper half is the inch mark's
        // two ticks, whatever the network took it for (a star, a foot mark). Two ticks side by
        // side (the larger spanning most of the rows of both) read as a foot mark may reach
        // lower, to two thirds of the figures' height: the long ticks of heavy stroke
        // lettering. A star's arms (which small lettering may break in two) reach as low, and
        // so does a foot mark read together with the hyphen after it: those keep to the upper
        // half.
        const bool foot = c.ch == U'\'' || c.ch == 0x2032 || c.ch == 0x2019;
        const bool side_by_side =
            4 * (c.body_bottom - c.body_top + 1) >= 3 * (c.ink_bottom - c.ink_top + 1);
        const float reach = foot && side_by_side ? cap / 3 : cap / 2;
        if (i > 0 && is_digit(chars[i - 1].ch) && cap > 0 && c.pieces == 2 &&
            (c.ch == U'*' || foot) && float(c.ink_bottom) < baseline - reach)
            out[i] = U'"';
    }
    // A small letter of that shape standing alone before its stop in a word of capitals, whose
    // glyph could not be measured (it touches the stop), takes the case of the word's capitals:
    // an abbreviation is lettered in one case (O.C., E.W.).
    for (std::size_t i = 0; i < n; ++i) {
        if (chars[i].ink_top >= 0 || capital == 0 || out[i] < U'a' || !same_shape(out[i]) ||
            !abbreviation_letter(i) || !capitals_word(i))
            continue;
        const auto [from, to] = word_of(i);
        for (std::size_t j = from; j <= to; ++j)
            if (out[j] >= U'A' && out[j] <= U'Z') {
                out[i] = out[i] - U'a' + U'A';
                break;
            }
    }
    // A word read in small letters on a line of capitals, whose letters of the x-height (those
    // with neither ascender nor descender) all stand in the band of the line's capitals and
    // digits, is lettered in capitals (#3 TIES read as ties): small letters stand some two
    // thirds of that. Each glyph is measured by its middle columns (heavy lettering runs a
    // word's glyphs into one piece), at least two of them; a word with a digit, a capital after
    // its first letter or one small letter that stands low is left as read, and so is every
    // word of a line that holds other small letters (sentence case).
    auto x_height_letter = [](char32_t c) {
        return std::u32string_view(U"acemnorsuvwxz").find(c) != std::u32string_view::npos;
    };
    // The capitals' band: the median top and foot of the line's digits and capitals (but
    // those whose small form is drawn alike), by their own piece where it was told apart,
    // else by their middle columns.
    std::vector<int> capital_tops, capital_bottoms;
    for (const auto& c : chars)
        if (is_digit(c.ch) || (c.ch >= U'A' && c.ch <= U'Z' && c.ch != U'J' && c.ch != U'Q' &&
                               !same_shape(c.ch))) {
            if (c.ink_top >= 0) {
                capital_tops.push_back(c.ink_top);
                capital_bottoms.push_back(c.ink_bottom);
            } else if (c.core_top >= 0) {
                capital_tops.push_back(c.core_top);
                capital_bottoms.push_back(c.core_bottom);
            }
        }
    const bool capitals_measured = capital_tops.size() >= 2;
    const float capital_top = capitals_measured ? median(capital_tops) : 0;
    const float capital_bottom = capitals_measured ? median(capital_bottoms) : 0;
    // Whether a glyph's middle columns stand from the band's top to its foot, within the
    // share of its height that small letters fall short by.
    auto capital_high = [&](std::size_t j) {
        const float slack = (1 - cap_share) * (capital_bottom - capital_top + 1);
        return std::abs(float(chars[j].core_top) - capital_top) <= slack &&
               std::abs(float(chars[j].core_bottom) - capital_bottom) <= slack;
    };
    // Whether the line's letters outside [from, to] are all capitals (the x of a size between
    // figures aside): only on a line of capitals is a word read small taken for one.
    auto capitals_elsewhere = [&](std::size_t from, std::size_t to) {
        for (std::size_t j = 0; j < n; ++j) {
            if (j >= from && j <= to) continue;
            const bool size_x = out[j] == U'x' && j > 0 && j + 1 < n && is_digit(chars[j - 1].ch) &&
                                is_digit(chars[j + 1].ch);
            if (lowercase_letter(out[j]) && !size_x) return false;
        }
        return true;
    };
    for (std::size_t from = 0; capitals_measured && from < n;) {
        const std::size_t to = word_of(from).second;
        int tall = 0, low = 0;
        bool mixed = false;
        for (std::size_t j = from; j <= to; ++j) {
            if (is_digit(out[j]) || (j > from && out[j] >= U'A' && out[j] <= U'Z')) mixed = true;
            if (!x_height_letter(out[j]) || chars[j].core_top < 0) continue;
            (capital_high(j) ? tall : low) += 1;
        }
        if (!mixed && low == 0 && tall >= 2 && capitals_elsewhere(from, to))
            for (std::size_t j = from; j <= to; ++j)
                if (out[j] >= U'a' && out[j] <= U'z') out[j] = out[j] - U'a' + U'A';
        from = to + 1;
    }
    // A line of one such letter alone labels a grid line or a detail, and is lettered as a
    // capital.
    if (n == 1 && out[0] >= U'a' && same_shape(out[0])) out[0] = out[0] - U'a' + U'A';
    settle_measure_marks(out, word_end);
    return out;
}

namespace {

// Characters of a measure: figures, foot and inch marks, hyphens and fraction slashes.
bool in_measure(char32_t c) { return is_digit(c) || mark_like(c) || hyphen_like(c) || c == U'/'; }

float median_of(std::vector<float> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + (v.size() - 1) / 2, v.end());
    return v[(v.size() - 1) / 2];
}

}  // namespace

void settle_measure_breaks(std::span<const CtcChar> chars, const std::vector<bool>& space,
                           std::span<const float> gaps, std::span<const std::uint8_t> measured,
                           float capital_height, const RecognizeParams& params,
                           std::vector<bool>& break_after) {
    const std::size_t n = chars.size();
    if (n < 2 || capital_height <= 0) return;
    const float floor = params.word_gap_floor * capital_height, slack = 0.1f * capital_height;
    auto clearly_wider = [&](float gap, float reference) {
        return gap > floor && gap + slack >= params.measure_gap_ratio * (reference + slack);
    };
    // The lettering's own letter gaps, the blank in question left out.
    auto letter_gap = [&](std::size_t except) {
        std::vector<float> v;
        for (std::size_t j = 0; j + 1 < n; ++j)
            if (j != except && measured[j]) v.push_back(gaps[j]);
        return median_of(v);
    };
    auto letter = [&](std::size_t i) {
        const char32_t c = chars[i].ch;
        return (letter_or_digit(c) && !is_digit(c)) || chars[i].crossed;
    };
    // Whether a number closed by an inch mark or a per cent sign starts at i (6", 2%, 12'-6").
    auto closed_number = [&](std::size_t i) {
        if (!is_digit(chars[i].ch)) return false;
        for (std::size_t j = i + 1; j < n && !space[j]; ++j) {
            if (closes_number(chars[j].ch)) return true;
            if (!in_measure(chars[j].ch) || break_after[j - 1]) return false;
        }
        return false;
    };
    // The x of a size between two measures: after a foot or inch mark, before a figure.
    auto size_x = [&](std::size_t k) {
        const char32_t c = chars[k].ch;
        return k >= 2 && k + 1 < n && (c == U'x' || c == U'X' || c == 0xD7) && !space[k - 1] &&
               !space[k + 1] && mark_like(chars[k - 1].ch) && is_digit(chars[k + 1].ch);
    };
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (space[i] || space[i + 1] || break_after[i]) continue;
        // (A size's x after a measure is settled below, with the blank after it.)
        const bool after_number = i > 0 && closes_number(chars[i].ch) &&
                                  is_digit(chars[i - 1].ch) && !space[i - 1] &&
                                  letter_or_digit(chars[i + 1].ch) && !size_x(i + 1);
        const bool before_number = letter(i) && closed_number(i + 1);
        if ((after_number || before_number) && clearly_wider(gaps[i], letter_gap(i)))
            break_after[i] = true;
    }
    // The x of a size between two measures (3'-0" X 7'-0") stands apart from both or from
    // neither: apart where one of its blanks is already a word break and the other clears the
    // floor, or where both are clearly wider than the blanks inside the measures.
    for (std::size_t k = 2; k + 1 < n; ++k) {
        if (!size_x(k)) continue;
        std::vector<float> inside;
        for (std::size_t j = k - 1; j > 0 && !space[j - 1] && !break_after[j - 1] &&
                                    in_measure(chars[j - 1].ch);
             --j)
            inside.push_back(gaps[j - 1]);
        for (std::size_t j = k + 1; j + 1 < n && !space[j + 1] && !break_after[j] &&
                                    in_measure(chars[j + 1].ch);
             ++j)
            inside.push_back(gaps[j]);
        const float reference = median_of(inside);
        const float before = gaps[k - 1], after = gaps[k];
        const bool apart = (break_after[k - 1] && after > floor) ||
                           (break_after[k] && before > floor) ||
                           (clearly_wider(before, reference) && clearly_wider(after, reference));
        if (apart) break_after[k - 1] = break_after[k] = true;
    }
}

RecognizedLine place_characters(const CtcResult& result, const TextFrame& frame,
                                const CropColumns& crop, const RecognizeParams& params) {
    // Drop the network's own spaces at either end; inside, they stay word breaks.
    std::size_t begin = 0, end = result.chars.size();
    while (begin < end && result.chars[begin].ch == U' ') ++begin;
    while (end > begin && result.chars[end - 1].ch == U' ') --end;
    if (begin == end) return {};
    std::span<const CtcChar> chars(result.chars.data() + begin, end - begin);
    const std::size_t n = chars.size();

    // Everything below is measured in crop pixels along the crop and converted at the end.
    const int width = int(crop.ink.size());
    std::vector<float> lo(n), hi(n);
    for (std::size_t i = 0; i < n; ++i) {
        lo[i] = chars[i].first * crop.pixels_per_column;
        hi[i] = (chars[i].last + 1) * crop.pixels_per_column;
    }
    auto has_ink = [&](int x) { return x >= 0 && x < width && crop.ink[std::size_t(x)] != 0; };
    // The widest run of columns without ink in [a, b), as its first column and its width.
    auto widest_blank_run = [&](float a, float b) {
        int best = 0, best_start = 0, run = 0;
        for (int x = std::max(0, int(std::floor(a))); x < std::min(width, int(std::ceil(b))); ++x) {
            run = has_ink(x) ? 0 : run + 1;
            if (run > best) {
                best = run;
                best_start = x + 1 - run;
            }
        }
        return std::pair{best_start, best};
    };
    auto widest_blank = [&](float a, float b) { return float(widest_blank_run(a, b).second); };

    // Word breaks: the network's own spaces, and wide blank gaps between two characters. The
    // gap is measured on the ink between the middles of their columns: the network's column
    // spans only say roughly where a glyph sits, not where it ends.
    auto centre = [&](std::size_t i) { return (lo[i] + hi[i]) / 2; };
    auto gap_between = [&](std::size_t i, std::size_t j) {
        return width > 0 ? widest_blank(centre(i), centre(j)) : lo[j] - hi[i];
    };
    std::vector<bool> space(n), break_after(n, false);
    for (std::size_t i = 0; i < n; ++i) space[i] = chars[i].ch == U' ';
    // The network's space probability in the blank between two characters: the most it
    // gives any column strictly between theirs.
    auto evidence = [&](std::size_t i, std::size_t j) {
        float p = 0;
        for (int col = chars[i].last + 1; col < chars[j].first; ++col)
            if (col >= 0 && std::size_t(col) < result.space.size())
                p = std::max(p, result.space[std::size_t(col)]);
        return p;
    };
    // Every blank between two characters that are not the network's spaces, and where it is
    // measured from: a closing mark's column often lands late, inside the space after it, so
    // the blank after one is measured from the character before it.
    std::vector<float> gaps(n > 0 ? n - 1 : 0, 0), votes(gaps.size(), 0);
    std::vector<std::uint8_t> measured(gaps.size(), 0);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (space[i] || space[i + 1]) continue;
        std::size_t from = closes(chars[i].ch) && i > 0 && !space[i - 1] ? i - 1 : i;
        gaps[i] = gap_between(from, i + 1);
        votes[i] = evidence(i, i + 1);
        // Blanks between letters and digits show the lettering's spacing; those beside
        // punctuation and signs follow their glyphs' narrowness.
        measured[i] = letter_or_digit(chars[i].ch) && letter_or_digit(chars[i + 1].ch);
    }
    const float letter_height = crop.ink_bottom >= crop.ink_top && crop.ink_top >= 0
                                    ? float(crop.ink_bottom - crop.ink_top + 1)
                                    : 0.6f * float(crop.height);
    // Figures are set on equal widths, so a 1, the one narrow figure, stands in the middle of
    // a wide figure's place with wide blanks on either side (100%, 16"). Between a 1 and a
    // wider figure the blank is taken less the 1's extra side bearing, half the difference of
    // their ink widths: the spacing the lettering gives two figures, not the narrowness of
    // one glyph. Between two numbers (10 11) the blank stays wider than that by the word
    // space. Only the break between the two figures is judged on it; two 1s side by side
    // (1 1/2") are judged as before.
    std::vector<float> figure_gaps = gaps;
    if (width > 0) {
        // A character's ink, measured where it stands clear: from the end of the blank before it
        // to the start of the blank after it, or at a word's end to the paper beside it.
        auto edge = [&](std::size_t i, bool after) -> std::optional<int> {
            const bool neighbour = after ? i + 1 < n && !space[i + 1] : i > 0 && !space[i - 1];
            if (neighbour) {
                const auto [start, blank] = after ? widest_blank_run(centre(i), centre(i + 1))
                                                  : widest_blank_run(centre(i - 1), centre(i));
                if (blank == 0) return std::nullopt;
                return after ? start : start + blank;
            }
            // The ink nearest the middle of the character's columns (a thin stroke may
            // miss it), then out to the paper.
            const int middle = int(std::floor(centre(i)));
            int x = middle;
            for (int d = 1; !has_ink(x) && float(d) <= (hi[i] - lo[i]) / 2; ++d)
                x = has_ink(middle - d) ? middle - d : middle + d;
            if (!has_ink(x)) return std::nullopt;
            if (after)
                while (has_ink(x)) ++x;
            else
                while (has_ink(x - 1)) --x;
            return x;
        };
        auto ink_width = [&](std::size_t i) -> std::optional<float> {
            const auto a = edge(i, false), b = edge(i, true);
            if (!a || !b || *b <= *a) return std::nullopt;
            return float(*b - *a);
        };
        // (A crossed round glyph is a diameter sign, not a figure.)
        auto figure = [&](std::size_t i) { return is_digit(chars[i].ch) && !chars[i].crossed; };
        // The widest figure other than a 1 that stands clear, for a figure that touches the
        // glyph beyond it.
        float wide = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (figure(i) && chars[i].ch != U'1')
                if (const auto w = ink_width(i)) wide = std::max(wide, std::min(*w, letter_height));
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (space[i] || space[i + 1] || !figure(i) || !figure(i + 1)) continue;
            // Only a 1 beside another figure: of the figures, only the 1 is that narrow.
            const bool first = chars[i].ch == U'1';
            if (first == (chars[i + 1].ch == U'1')) continue;
            const auto one = ink_width(first ? i : i + 1);
            const float other = ink_width(first ? i + 1 : i).value_or(wide);
            if (!one || other <= *one) continue;
            figure_gaps[i] = std::max(0.0f, gaps[i] - (other - *one) / 2);
        }
    }
    // Blanks are judged against the size of the letters beside them. Capitals stand from the
    // band's top to the baseline (descenders below it say nothing about their spacing);
    // lowercase letters are spaced for their body, the x-height, some two thirds of that:
    // measured against the whole band, the word spaces of small sentence-case lettering look
    // no wider than the letter gaps of capitals. Figures are set on equal widths, so a narrow
    // one (a 1) stands in a wide blank: between two figures the blank is judged against the
    // whole band, the largest measure of the lettering's size (dates and fractions, with
    // their slashes below the baseline, stay whole).
    const bool bodies = crop.baseline >= crop.ink_top && crop.ink_top >= 0 &&
                        crop.body_top >= crop.ink_top && crop.body_top <= crop.baseline;
    const float capital_height = bodies ? float(crop.baseline - crop.ink_top + 1) : letter_height;
    const float body_height = bodies ? float(crop.baseline - crop.body_top + 1) : capital_height;
    // The blanks the network itself spaced show how wide this line's word spaces are.
    std::vector<float> spaced;
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (space[i] && !space[i - 1] && !space[i + 1] && !closes(chars[i - 1].ch) &&
            !opens(chars[i + 1].ch) && !joins(chars[i - 1].ch) && !joins(chars[i + 1].ch))
            spaced.push_back(gap_between(i - 1, i + 1));
    // Figures' blanks never go below the plain minimum: a narrow 1 stands in a wide blank.
    RecognizeParams figure_params = params;
    figure_params.gap_clear_separation = std::numeric_limits<float>::infinity();
    const WordGaps figures = word_breaks(gaps, votes, measured, spaced, letter_height, figure_params);
    const WordGaps capitals = word_breaks(gaps, votes, measured, spaced, capital_height, params);
    const WordGaps lowercase = word_breaks(gaps, votes, measured, spaced, body_height, params);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (space[i] || space[i + 1]) continue;
        const char32_t a = chars[i].ch, b = chars[i + 1].ch;
        // Narrow marks stand apart from their word, but on drawings a space before a closing
        // mark (inches, a full stop) or after an opening one does not occur.
        if (closes(b) || opens(a)) continue;
        if (stops(a) && i > 0 && !space[i - 1]) {
            // After a full stop, comma, colon or semicolon the blank takes in the mark's own
            // spacing. Inside an abbreviation of initials (U.N.O., T.O.: another initial and
            // its stop follow) and inside a number (1,000) the parts stand that close, so
            // there the blank must be clearly wide for the whole band (monospaced initials
            // stand some 0.4 capital heights apart); after a word, a list number or an
            // abbreviation's last stop it is judged as any blank beside a capital. After
            // other closing marks (inch and foot marks, brackets, a per cent sign) a word
            // follows only after a space, judged as any other blank.
            const bool initial_follows =
                letter_or_digit(b) && i + 2 < n && stops(chars[i + 2].ch);
            const bool number = is_digit(chars[i - 1].ch) && is_digit(b);
            break_after[i] = initial_follows || number
                                 ? gaps[i] > std::max(capitals.threshold,
                                                      params.hyphen_gap * letter_height)
                                 : capitals.breaks[i];
        } else if (is_digit(a) && is_digit(b)) {
            // As word_breaks judges a blank, on the blank the figures' own widths leave.
            const float g = figure_gaps[i];
            break_after[i] = g > figures.threshold || (g > params.word_gap_floor * letter_height &&
                                                       votes[i] >= params.space_evidence);
        } else if ((lowercase_letter(a) || lowercase_letter(b)) && !is_digit(a) && !is_digit(b)) {
            break_after[i] = lowercase.breaks[i];
        } else {
            break_after[i] = capitals.breaks[i];
        }
    }
    settle_measure_breaks(chars, space, gaps, measured, capital_height, params, break_after);
    const float min_gap = std::max(capitals.threshold, params.hyphen_gap * letter_height);
    // A hyphen or slash is spaced on both sides or on neither, and only where both blanks
    // are wide: a blank on one side only is the glyph's narrowness, and in monospaced
    // lettering a hyphen after a foot mark stands in wide blanks that the network itself may
    // take for spaces (12' - 6"). Without the network's space on either side, both blanks
    // must be clearly wide.
    std::vector<bool> dropped(n, false);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (!joins(chars[k].ch) || space[k]) continue;
        std::size_t p = k - 1, q = k + 1;
        while (p > 0 && space[p]) --p;
        while (q + 1 < n && space[q]) ++q;
        if (space[p] || space[q]) continue;
        bool left = p + 1 < k || break_after[p], right = k + 1 < q || break_after[k];
        if (!left && !right) continue;
        bool network = p + 1 < k || k + 1 < q;
        float a = gap_between(p, k), b = gap_between(k, q);
        bool spaced =
            a > min_gap && b > min_gap && (network || (a > 1.5f * min_gap && b > 1.5f * min_gap));
        for (std::size_t i = p + 1; i < k; ++i) dropped[i] = !spaced;
        for (std::size_t i = k + 1; i < q; ++i) dropped[i] = !spaced;
        break_after[p] = spaced && p + 1 == k;
        break_after[k] = spaced && k + 1 == q;
    }
    // A quote mark clear of the word before it and close to the letter after it opens that
    // word (TYPE 'X'): the space, the network's or a blank's, goes before it. After a figure
    // it is a foot or inch mark and closes the number.
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if ((chars[k].ch != U'\'' && chars[k].ch != U'"') || space[k - 1]) continue;
        const char32_t before = chars[k - 1].ch;
        if (!letter_or_digit(before) || is_digit(before)) continue;
        const std::size_t next = space[k + 1] && k + 2 < n ? k + 2 : k + 1;
        if (space[next] || !letter_or_digit(chars[next].ch)) continue;
        if (gap_between(k - 1, k) <= capitals.threshold ||
            gap_between(k, next) > capitals.threshold)
            continue;
        break_after[k - 1] = true;
        break_after[k] = false;
        if (next == k + 2) dropped[k + 1] = true;
    }

    // Box edges: between two characters of a word, half way between their columns; at a
    // word's ends, where the ink around the character's columns stops.
    const float reach = float(crop.height);  // never stretch a box beyond one line height
    std::vector<float> left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) {
        bool joined_before = i > 0 && !break_after[i - 1] && !space[i - 1];
        bool joined_after = i + 1 < n && !break_after[i] && !space[i + 1];
        if (joined_before) {
            left[i] = (hi[i - 1] + lo[i]) / 2;
        } else {
            float limit =
                std::max({0.0f, lo[i] - reach, i > 0 ? (lo[i - 1] + hi[i - 1]) / 2 : 0.0f});
            int x = int(std::floor(lo[i]));
            while (x - 1 >= limit && has_ink(x - 1)) --x;
            left[i] = width > 0 ? float(x) : lo[i];
        }
        if (joined_after) {
            right[i] = (hi[i] + lo[i + 1]) / 2;
        } else {
            float limit = std::min(
                hi[i] + reach, i + 1 < n ? (lo[i + 1] + hi[i + 1]) / 2 : float(std::max(width, 1)));
            int x = int(std::ceil(hi[i]));
            while (x + 1 <= limit && has_ink(x)) ++x;
            right[i] = width > 0 ? float(x) : hi[i];
        }
        right[i] = std::max(right[i], left[i]);
    }

    const float scale = crop.length_per_pixel;
    // Across the line, boxes hug the glyphs' ink: the cut's margins above and below are the
    // detector's, not the lettering's.
    float top = 0, bottom = frame.thickness;
    if (crop.ink_top >= 0 && crop.ink_bottom >= crop.ink_top && crop.height > 0) {
        const float across = frame.thickness / float(crop.height);
        top = float(crop.ink_top) * across;
        bottom = std::min(frame.thickness, float(crop.ink_bottom + 1) * across);
    }
    auto box = [&](float a, float b) {
        a = std::clamp(a * scale, 0.0f, frame.length);
        b = std::clamp(b * scale, a, frame.length);
        return Quad{from_cv(frame.at(a, top)), from_cv(frame.at(b, top)),
                    from_cv(frame.at(b, bottom)), from_cv(frame.at(a, bottom))};
    };
    // Words end at spaces, the network's own and those placed here.
    std::vector<bool> word_end(n, true);
    for (std::size_t i = 0; i + 1 < n; ++i)
        word_end[i] = space[i] || space[i + 1] || break_after[i];
    const std::vector<char32_t> settled = settle_look_alikes(chars, word_end, params.look_alike_tie);
    RecognizedLine line;
    for (std::size_t i = 0; i < n; ++i) {
        if (space[i]) {
            // The network's own space spans the gap between its neighbours.
            if (!dropped[i] && !line.empty() && line.back().ch != U' ')
                line.push_back({U' ', box(right[i - 1], left[i + 1])});
            continue;
        }
        // A full stop, comma or colon never opens a word of lettering: one read right before a
        // letter of the same word, or (but for a full stop, as in .75) before a figure, is a
        // speck of dirt.
        const bool opens_word = i == 0 || space[i - 1] || break_after[i - 1];
        if (opens_word && stops(settled[i]) && i + 1 < n && !space[i + 1] && !break_after[i] &&
            letter_or_digit(settled[i + 1]) && !(settled[i] == U'.' && is_digit(settled[i + 1])))
            continue;
        line.push_back({settled[i], box(left[i], right[i])});
        if (break_after[i]) line.push_back({U' ', box(right[i], left[i + 1])});
    }
    return line;
}

WordGaps word_breaks(std::span<const float> gaps, std::span<const float> evidence,
                     std::span<const std::uint8_t> measured, std::span<const float> spaces,
                     float letter_height, const RecognizeParams& params) {
    const float h = letter_height > 0 ? letter_height : 1;
    const float floor = params.word_gap_floor * h, plain = params.word_gap_plain * h,
                ceiling = params.word_gap_ceiling * h;
    // Two groups by Otsu's rule over the measured blanks and the blanks the network spaced
    // itself: the split that leaves the groups furthest apart for their sizes. It counts only
    // when the upper group clears the floor and stands clearly apart from the lower one.
    std::vector<float> sorted;
    for (std::size_t i = 0; i < gaps.size(); ++i)
        if (measured[i]) sorted.push_back(std::min(gaps[i], ceiling));
    for (float g : spaces) sorted.push_back(std::min(g, ceiling));
    std::sort(sorted.begin(), sorted.end());
    const std::size_t m = sorted.size();
    // Without two groups the blanks are letter gaps: a word break must stand well clear of
    // them (monospaced letters stand wide apart) and of the plain minimum.
    float threshold = plain;
    if (m > 0) threshold = std::clamp(params.lone_group_factor * sorted[(m - 1) / 2], plain, ceiling);
    if (m >= 2) {
        std::vector<double> prefix(m + 1, 0);
        for (std::size_t i = 0; i < m; ++i) prefix[i + 1] = prefix[i] + sorted[i];
        double best = -1;
        std::size_t split = 0;
        for (std::size_t k = 1; k < m; ++k) {
            if (sorted[k] <= floor || sorted[k] == sorted[k - 1]) continue;
            const double lower = prefix[k] / double(k);
            const double upper = (prefix[m] - prefix[k]) / double(m - k);
            const double between = double(k) * double(m - k) * (upper - lower) * (upper - lower);
            if (between > best) {
                best = between;
                split = k;
            }
        }
        if (split > 0) {
            // Blanks of a tenth of the letter height are as good as touching: the ratio is
            // taken with that much added to both, so touching letters do not make every blank
            // look wide. One wide blank alone may be a wide pair of letters (T and Y): it must
            // reach the plain minimum.
            const float slack = 0.1f * h;
            const double lower = prefix[split] / double(split);
            const double upper = (prefix[m] - prefix[split]) / double(m - split);
            const bool apart = upper + slack >= params.gap_separation * (lower + slack);
            const bool several = m - split >= 2 || sorted[split] > plain;
            // Where the groups stand far apart and the upper one holds several blanks, the
            // line's own spacing decides even below the plain minimum: tightly set lettering
            // (a proportional face's narrow word space) keeps its word breaks.
            const bool clear = m - split >= 3 && upper + slack >= params.gap_clear_separation * (lower + slack);
            if (apart && several)
                threshold = std::clamp((sorted[split - 1] + sorted[split]) / 2,
                                       clear ? floor : plain, ceiling);
        }
    }
    WordGaps out{std::vector<bool>(gaps.size(), false), threshold};
    for (std::size_t i = 0; i < gaps.size(); ++i)
        out.breaks[i] = gaps[i] > threshold ||
                        (gaps[i] > floor && i < evidence.size() &&
                         evidence[i] >= params.space_evidence);
    return out;
}

void measure_glyphs(const cv::Mat& rgb_crop, std::span<CtcChar> chars, float pixels_per_column) {
    if (chars.empty() || rgb_crop.empty()) return;
    cv::Mat gray;
    cv::cvtColor(rgb_crop, gray, cv::COLOR_RGB2GRAY);
    double darkest = 0, lightest = 0;
    cv::minMaxLoc(gray, &darkest, &lightest);
    if (lightest - darkest < 48) return;
    // Half way between paper and the darkest ink: the grey halo that blur and scaling leave
    // between close glyphs stays paper, so neighbours stay apart.
    cv::Mat ink = gray < lightest - 0.5 * (lightest - darkest);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    // Only a character read as a round letter or a zero may be the diameter sign.
    auto round = [](char32_t c) { return c == U'0' || c == U'O' || c == U'o'; };
    // The lettering's slant: the shear that stands its strokes most upright, gathering its
    // ink into the fewest columns (italic faces lean a fifth or so of their height).
    float slant = 0;
    if (std::any_of(chars.begin(), chars.end(), [&](const CtcChar& c) { return round(c.ch); })) {
        std::vector<cv::Point> points;
        cv::findNonZero(ink, points);
        double best = -1;
        const float middle_row = float(ink.rows) / 2;
        for (float s = 0; s <= 0.35f; s += 0.05f) {
            std::vector<int> columns(std::size_t(ink.cols + ink.rows), 0);
            for (const auto& p : points) {
                const int x = int(std::lround(float(p.x) + s * (float(p.y) - middle_row))) + ink.rows / 2;
                if (x >= 0 && x < int(columns.size())) ++columns[std::size_t(x)];
            }
            double score = 0;
            for (int c : columns) score += double(c) * c;
            if (score > best) {
                best = score;
                slant = s;
            }
        }
    }
    // Round marks the network may take an at sign for.
    auto disc = [](char32_t c) { return c == 0x25CF || c == 0x25CB || c == 0x2022 || c == 0x25E6; };
    std::vector<float> middle(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i)
        middle[i] = float(chars[i].first + chars[i].last + 1) / 2 * pixels_per_column;
    struct Extent {
        int left = 0, right = -1, top = 0, bottom = -1;
        int largest = 0;  // the label of the character's largest piece
        int pieces = 0;
        bool shared = false;
    };
    std::vector<Extent> extent(chars.size());
    for (int label = 1; label < count; ++label) {
        const int x = stats.at<int>(label, cv::CC_STAT_LEFT), y = stats.at<int>(label, cv::CC_STAT_TOP);
        const int w = stats.at<int>(label, cv::CC_STAT_WIDTH), h = stats.at<int>(label, cv::CC_STAT_HEIGHT);
        if (w > ink.rows || h >= ink.rows) continue;  // a rule, not a glyph
        if (stats.at<int>(label, cv::CC_STAT_AREA) < 4) continue;  // a speck
        const float cx = float(x) + float(w) / 2;
        std::size_t best = chars.size();
        for (std::size_t i = 0; i < chars.size(); ++i)
            if (chars[i].ch != U' ' &&
                (best == chars.size() || std::abs(middle[i] - cx) < std::abs(middle[best] - cx)))
                best = i;
        if (best == chars.size()) return;
        Extent& e = extent[best];
        for (std::size_t i = 0; i < chars.size(); ++i)
            if (i != best && chars[i].ch != U' ' && middle[i] > float(x) && middle[i] < float(x + w)) {
                e.shared = true;
                extent[i].shared = true;
            }
        ++e.pieces;
        if (e.right < e.left) {
            e = {x, x + w - 1, y, y + h - 1, label, e.pieces, e.shared};
        } else {
            if (stats.at<int>(label, cv::CC_STAT_AREA) > stats.at<int>(e.largest, cv::CC_STAT_AREA))
                e.largest = label;
            e.left = std::min(e.left, x);
            e.right = std::max(e.right, x + w - 1);
            e.top = std::min(e.top, y);
            e.bottom = std::max(e.bottom, y + h - 1);
        }
    }
    // The rows inked in each character's middle columns, rules and specks aside; for an
    // equals sign, the runs of such ink down its middle column.
    auto glyph_ink = [&](int label) {
        // Heavy lettering runs a word's glyphs into one piece longer than the cut is high; a
        // rule is one as thin as a stroke, or one that spans the cut's height.
        const int w = stats.at<int>(label, cv::CC_STAT_WIDTH);
        const int h = stats.at<int>(label, cv::CC_STAT_HEIGHT);
        return label != 0 && !(w > ink.rows && 4 * h < ink.rows) && h < ink.rows &&
               stats.at<int>(label, cv::CC_STAT_AREA) >= 4;
    };
    // The lettering's stroke width: the median run of glyph ink along the rows (the upright
    // strokes outnumber the bars). Measured once, and only where an equals sign needs it.
    int stroke = -1;
    auto stroke_width = [&] {
        if (stroke >= 0) return stroke;
        std::vector<int> runs;
        for (int y = 0; y < ink.rows; ++y) {
            int run = 0;
            for (int x = 0; x <= ink.cols; ++x) {
                if (x < ink.cols && glyph_ink(labels.at<int>(y, x))) {
                    ++run;
                } else if (run > 0) {
                    runs.push_back(run);
                    run = 0;
                }
            }
        }
        if (runs.empty()) return stroke = 1;
        std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
        return stroke = runs[runs.size() / 2];
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i].ch == U' ') continue;
        const int x0 = std::max(0, int(std::floor(middle[i] - pixels_per_column / 2)));
        const int x1 = std::min(ink.cols, int(std::ceil(middle[i] + pixels_per_column / 2)));
        for (int y = 0; y < ink.rows; ++y)
            for (int x = x0; x < x1; ++x) {
                if (!glyph_ink(labels.at<int>(y, x))) continue;
                if (chars[i].core_top < 0) chars[i].core_top = y;
                chars[i].core_bottom = y;
                break;
            }
        if (chars[i].ch != U'=') continue;
        // Down each middle column, the runs of ink; a run a quarter thicker than the lettering's
        // strokes is two bars run together (heavy lettering fills the gap between them).
        const int line_stroke = stroke_width();
        for (int x = x0; x < x1; ++x) {
            int bars = 0, run = 0;
            for (int y = 0; y <= ink.rows; ++y) {
                if (y < ink.rows && glyph_ink(labels.at<int>(y, x))) {
                    ++run;
                    continue;
                }
                if (run > 0) bars += 4 * run > 5 * line_stroke ? 2 : 1;
                run = 0;
            }
            chars[i].bars = std::max(chars[i].bars, bars);
        }
    }
    // How many strokes cross a round glyph's middle: the most ink runs met across the middle
    // third of its rows or down the middle third of its columns (the median of each).
    auto middle_strokes = [&](const Extent& e) {
        const int w = e.right - e.left + 1, h = e.bottom - e.top + 1;
        if (w < 8 || h < 8 || 2 * w < h || 2 * h < w) return 0;
        auto middle_runs = [&](bool rows) {
            const int first = rows ? e.top : e.left, last = rows ? e.bottom : e.right;
            const int from = rows ? e.left : e.top, to = rows ? e.right : e.bottom;
            const int third = (last - first + 1) / 3;
            std::vector<int> runs;
            for (int a = first + third; a <= last - third; ++a) {
                int count = 0;
                bool before = false;
                for (int b = from; b <= to; ++b) {
                    const bool inked = (rows ? ink.at<std::uint8_t>(a, b) : ink.at<std::uint8_t>(b, a)) != 0;
                    count += inked && !before;
                    before = inked;
                }
                runs.push_back(count);
            }
            std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
            return runs[runs.size() / 2];
        };
        return std::max(middle_runs(true), middle_runs(false));
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const Extent& e = extent[i];
        if (e.shared || e.right < e.left) continue;
        chars[i].ink_top = e.top;
        chars[i].ink_bottom = e.bottom;
        chars[i].pieces = e.pieces;
        chars[i].body_top = stats.at<int>(e.largest, cv::CC_STAT_TOP);
        chars[i].body_bottom = chars[i].body_top + stats.at<int>(e.largest, cv::CC_STAT_HEIGHT) - 1;
        if (round(chars[i].ch) || disc(chars[i].ch)) {
            chars[i].strokes = middle_strokes(e);
            const float h = float(e.bottom - e.top + 1);
            chars[i].wide = float(e.right - e.left + 1) - slant * h >= 0.85f * h;
        }
        if (!round(chars[i].ch)) continue;
        // Crossed: the largest piece, a round glyph, has ink in its bounds' top right and
        // bottom left corners beyond the ellipse inside them (the diameter sign's stroke, drawn
        // like a solidus, reaches past its bowl), clearly more than in the other two. A letter
        // O or a zero keeps to its ellipse; a slashed or dotted zero's mark stays inside it.
        const int x = stats.at<int>(e.largest, cv::CC_STAT_LEFT), y = stats.at<int>(e.largest, cv::CC_STAT_TOP);
        const int w = stats.at<int>(e.largest, cv::CC_STAT_WIDTH), h = stats.at<int>(e.largest, cv::CC_STAT_HEIGHT);
        if (w < 6 || h < 6) continue;
        // The corners are those of the glyph stood upright: a slanted bowl's ink reaches into
        // the top right and bottom left of its bounds.
        const float b = float(h) / 2;
        auto upright_x = [&](int xx, int yy) { return float(xx) + 0.5f + slant * (float(yy) + 0.5f - b); };
        float from = 1e9f, to = -1e9f;
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx)
                if (labels.at<int>(y + yy, x + xx) == e.largest) {
                    from = std::min(from, upright_x(xx, yy) - 0.5f);
                    to = std::max(to, upright_x(xx, yy) + 0.5f);
                }
        const float a = (to - from) / 2;
        int corner[4] = {0, 0, 0, 0};  // top left, top right, bottom right, bottom left
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx) {
                if (labels.at<int>(y + yy, x + xx) != e.largest) continue;
                const float u = (upright_x(xx, yy) - from - a) / a, v = (float(yy) + 0.5f - b) / b;
                if (u * u + v * v <= 1.15f) continue;
                corner[v < 0 ? (u < 0 ? 0 : 1) : (u < 0 ? 3 : 2)]++;
            }
        // At least three quarters of a square of the stroke's width (a tenth of the glyph).
        const int stroke = std::max(2, std::min(w, h) / 10);
        const int slash = std::min(corner[1], corner[3]);
        if (4 * slash < 3 * stroke * stroke || 2 * std::max(corner[0], corner[2]) >= slash)
            continue;
        // ...and the stroke crosses the bowl, parting its counter in two: a slanted (italic)
        // O also reaches into those corners, but keeps one counter.
        // Counters are taken at a lower threshold: at small sizes the stroke across the bowl
        // is a thin grey line.
        cv::Mat paper = gray(cv::Rect(x, y, w, h)) >= lightest - 0.3 * (lightest - darkest);
        cv::Mat counters;
        const int parts = cv::connectedComponents(paper, counters, 4, CV_32S);
        std::vector<bool> open(std::size_t(parts), false);
        std::vector<int> area(std::size_t(parts), 0);
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx) {
                const int k = counters.at<int>(yy, xx);
                if (k == 0) continue;
                ++area[std::size_t(k)];
                if (xx == 0 || yy == 0 || xx == w - 1 || yy == h - 1) open[std::size_t(k)] = true;
            }
        int closed = 0;
        for (int k = 1; k < parts; ++k)
            if (!open[std::size_t(k)] && area[std::size_t(k)] >= stroke * stroke) ++closed;
        chars[i].crossed = closed >= 2;
    }

}

void read_touching_foot_marks(const cv::Mat& rgb_crop, std::vector<CtcChar>& chars,
                              float pixels_per_column) {
    if (chars.size() < 4 || rgb_crop.empty()) return;
    // Only feet, hyphen, inches and their closing mark (2-10", +10-6") where the foot mark
    // is missing.
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i + 3 < chars.size(); ++i) {
        if (!is_digit(chars[i].ch) || !hyphen_like(chars[i + 1].ch) || !is_digit(chars[i + 2].ch))
            continue;
        std::size_t k = i + 2;
        while (k < chars.size() && is_digit(chars[k].ch)) ++k;
        if (k - (i + 2) > 2 || k >= chars.size() || !mark_like(chars[k].ch)) continue;
        found.push_back(i);
    }
    if (found.empty()) return;
    cv::Mat gray;
    cv::cvtColor(rgb_crop, gray, cv::COLOR_RGB2GRAY);
    double darkest = 0, lightest = 0;
    cv::minMaxLoc(gray, &darkest, &lightest);
    if (lightest - darkest < 48) return;
    // Glyphs at the threshold measure_glyphs uses; a faint tick, thin and anti-aliased at small
    // sizes, shows only at a lighter one.
    const cv::Mat ink = gray < lightest - 0.5 * (lightest - darkest);
    const cv::Mat faint = gray < lightest - 0.2 * (lightest - darkest);
    auto inked = [&](const cv::Mat& m, int x, int y0, int y1) {
        for (int y = std::max(0, y0); y <= std::min(m.rows - 1, y1); ++y)
            if (m.at<std::uint8_t>(y, x)) return true;
        return false;
    };
    std::vector<std::size_t> inserted;
    for (std::size_t i : found) {
        // The digit's columns: the run of inked columns around its middle; the hyphen's begins
        // where the run around its middle does.
        int digit = int((float(chars[i].first + chars[i].last + 1) / 2) * pixels_per_column);
        int hyphen = int((float(chars[i + 1].first + chars[i + 1].last + 1) / 2) * pixels_per_column);
        // A character's middle is known to within half a column: take the nearest inked
        // column there.
        auto nearest_ink = [&](int x) {
            const int reach = int(pixels_per_column / 2) + 1;
            for (int d = 0; d <= reach; ++d)
                for (int c : {x - d, x + d})
                    if (c >= 0 && c < ink.cols && inked(ink, c, 0, ink.rows - 1)) return c;
            return -1;
        };
        digit = nearest_ink(digit);
        hyphen = nearest_ink(hyphen);
        if (digit < 0 || hyphen <= digit) continue;
        int right = digit;
        while (right + 1 < hyphen && inked(ink, right + 1, 0, ink.rows - 1)) ++right;
        int top = ink.rows, bottom = -1;
        for (int x = digit; x <= right; ++x)
            for (int y = 0; y < ink.rows; ++y)
                if (ink.at<std::uint8_t>(y, x)) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        for (int x = digit; x >= 0 && inked(ink, x, 0, ink.rows - 1); --x)
            for (int y = 0; y < ink.rows; ++y)
                if (ink.at<std::uint8_t>(y, x)) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        const int cap = bottom - top + 1;
        if (cap < 6) continue;
        // The hyphen's own columns, taken below the top of the cap height: a tick close
        // before it would join its run there.
        const int upper = top + (2 * cap) / 5;
        int left = hyphen;
        while (left - 1 > right && inked(ink, left - 1, upper + 1, bottom)) --left;
        // Between the digit's ink (and its halo) and the hyphen's: a tick stands in the top of
        // the cap height, and nothing stands in its bottom quarter, under the hyphen.
        const int from = right + 2, to = left - 2;
        if (to < from) continue;
        // The blur around a glyph's edge, which widens with the scale the lettering was cut
        // at: how far faint ink reaches beyond the digit's own on the rows of its lower half
        // where the digit's ink reaches its right edge.
        int halo = 1;
        for (int y = top + cap / 2; y <= bottom; ++y) {
            if (!ink.at<std::uint8_t>(y, right) && !ink.at<std::uint8_t>(y, std::max(0, right - 1)))
                continue;
            int x = right + 1;
            while (x < left && faint.at<std::uint8_t>(y, x)) ++x;
            halo = std::max(halo, x - right - 1);
        }
        // A row of the top counts where faint ink stands beyond the blur of both neighbours,
        // or where, going from the digit towards the hyphen, the ink fades and darkens again:
        // a tick of its own, touching the digit or not.
        const double contrast = 0.15 * (lightest - darkest);
        int rows = 0;
        for (int y = top; y <= upper; ++y) {
            double lightest_yet = -1;
            bool tick = false;
            for (int x = right + 1; x < left && !tick; ++x) {
                const double v = gray.at<std::uint8_t>(y, x);
                lightest_yet = std::max(lightest_yet, v);
                tick = faint.at<std::uint8_t>(y, x) &&
                       (lightest_yet - v >= contrast || (x > right + halo && x < left - halo));
            }
            rows += tick;
        }
        bool below = false;
        for (int x = from; x <= to && !below; ++x)
            below = inked(ink, x, top + (3 * cap) / 4, bottom);
        if (below || 6 * rows < cap) continue;
        inserted.push_back(i);
    }
    for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) {
        const std::size_t i = *it;
        CtcChar mark;
        mark.ch = U'\'';
        // Its own column where the network left one blank, else the digit's last (the
        // network's columns are wider than such a tick and its gap).
        mark.first = mark.last = std::min(chars[i].last + 1, chars[i + 1].first - 1);
        chars.insert(chars.begin() + std::ptrdiff_t(i) + 1, mark);
    }
}

std::vector<std::uint8_t> ink_columns(const cv::Mat& rgb_crop) {
    return ink_profile(rgb_crop).columns;
}

InkProfile ink_profile(const cv::Mat& rgb_crop) {
    cv::Mat gray;
    cv::cvtColor(rgb_crop, gray, cv::COLOR_RGB2GRAY);
    double darkest = 0, lightest = 0;
    cv::minMaxLoc(gray, &darkest, &lightest);
    // Glyphs stand out by far more than this from the paper; less is noise or an empty cut.
    if (lightest - darkest < 48) return {};
    InkProfile profile;
    // Ink is anything clearly darker than the paper: thin strokes of small lettering (an
    // apostrophe) are antialiased to grey and must still count.
    cv::Mat ink = gray < lightest - 0.35 * (lightest - darkest);
    // Line work is not lettering. A row inked nearly all along is a rule through the text (a
    // dimension line, an underline), and so is a thin band of rows holding a run of ink far
    // longer than any glyph is wide (a table's rule that ends inside the cut); a thick band of
    // such rows is lettering run together by blur. A column inked from top to bottom may be a
    // rule across the text (a table's column line). Glyphs never fill the whole cut.
    std::vector<int> row_ink(std::size_t(ink.rows)), column_ink(std::size_t(ink.cols), 0);
    std::vector<bool> rule_row(std::size_t(ink.rows)), long_run(std::size_t(ink.rows));
    for (int y = 0; y < ink.rows; ++y) {
        row_ink[std::size_t(y)] = cv::countNonZero(ink.row(y));
        const std::uint8_t* row = ink.ptr<std::uint8_t>(y);
        int run = 0, longest = 0;
        for (int x = 0; x < ink.cols; ++x) longest = std::max(longest, run = row[x] ? run + 1 : 0);
        rule_row[std::size_t(y)] = row_ink[std::size_t(y)] > 0.85 * ink.cols;
        long_run[std::size_t(y)] = longest >= 1.5 * ink.rows;
    }
    for (int y = 0; y < ink.rows;) {
        int end = y;
        while (end < ink.rows && long_run[std::size_t(end)]) ++end;
        if (end > y && end - y <= ink.rows / 4)
            for (int k = y; k < end; ++k) rule_row[std::size_t(k)] = true;
        y = std::max(end, y + 1);
    }
    int rows_used = 0;
    for (int y = 0; y < ink.rows; ++y) {
        if (rule_row[std::size_t(y)]) continue;
        ++rows_used;
        const std::uint8_t* row = ink.ptr<std::uint8_t>(y);
        for (int x = 0; x < ink.cols; ++x) column_ink[std::size_t(x)] += row[x] != 0;
    }
    std::vector<bool> full(std::size_t(ink.cols));
    for (int x = 0; x < ink.cols; ++x)
        full[std::size_t(x)] = column_ink[std::size_t(x)] >= 0.92 * rows_used;
    // The glyphs' band, from the ink of the columns that are not full height: of the runs of
    // rows with more than next to no ink (a rule through the glyphs continues a run), the one
    // that carries the most ink. Bits of the lines above and below that the cut takes in, and
    // rules beside the lettering, stay out.
    std::vector<int> glyph_ink(std::size_t(ink.rows), 0);
    int most = 0;
    for (int y = 0; y < ink.rows; ++y) {
        if (rule_row[std::size_t(y)]) continue;
        const std::uint8_t* row = ink.ptr<std::uint8_t>(y);
        for (int x = 0; x < ink.cols; ++x)
            glyph_ink[std::size_t(y)] += row[x] != 0 && !full[std::size_t(x)];
        most = std::max(most, glyph_ink[std::size_t(y)]);
    }
    if (most > 0) {
        const int least = std::max(1, int(0.03 * most));
        auto inked = [&](int y) {
            return rule_row[std::size_t(y)] || glyph_ink[std::size_t(y)] >= least;
        };
        long best = 0;
        for (int y = 0; y < ink.rows;) {
            if (!inked(y)) {
                ++y;
                continue;
            }
            int first = y, last = y;
            long sum = 0;
            for (; y < ink.rows && inked(y); ++y) {
                sum += glyph_ink[std::size_t(y)];
                last = y;
            }
            while (first < last && rule_row[std::size_t(first)]) ++first;
            while (last > first && rule_row[std::size_t(last)]) --last;
            if (sum > best) {
                best = sum;
                profile.top = first;
                profile.bottom = last;
            }
        }
    }
    // Within the band, the rows of the glyphs' bodies: the baseline is the lowest row still
    // carrying a fair share of the busiest row's ink (descenders of g, p and y, and commas,
    // carry far less); the top of the lowercase body is the highest row carrying half of it
    // (only ascenders and capitals reach above). On a line of capitals and figures both are
    // the band's own ends, or close to them.
    if (profile.top >= 0) {
        int busiest = 0;
        for (int y = profile.top; y <= profile.bottom; ++y)
            busiest = std::max(busiest, glyph_ink[std::size_t(y)]);
        profile.baseline = profile.bottom;
        while (profile.baseline > profile.top &&
               glyph_ink[std::size_t(profile.baseline)] < baseline_share * busiest)
            --profile.baseline;
        profile.body_top = profile.top;
        while (profile.body_top < profile.baseline &&
               glyph_ink[std::size_t(profile.body_top)] < body_share * busiest)
            ++profile.body_top;
    }
    // The ink's bounds and how much of the ellipse inside them it fills.
    {
        int x0 = ink.cols, x1 = -1, y0 = ink.rows, y1 = -1;
        long count = 0;
        for (int y = 0; y < ink.rows; ++y) {
            if (rule_row[std::size_t(y)]) continue;
            const std::uint8_t* row = ink.ptr<std::uint8_t>(y);
            for (int x = 0; x < ink.cols; ++x)
                if (row[x] && !full[std::size_t(x)]) {
                    ++count;
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        }
        const float w = float(x1 - x0 + 1), h = float(y1 - y0 + 1);
        if (count > 0 && w >= 8 && h >= 8 && std::max(w, h) <= 1.18f * std::min(w, h))
            profile.ring = float(count) < ring_fill * float(CV_PI) / 4 * w * h;
    }
    // A full-height column is a rule only where the glyphs leave paper above or below it: in
    // a cut that the lettering fills from top to bottom (large bold capitals, cut tight), it
    // is a letter's stem, and leaving it out would open wide false blanks beside every F or L.
    const int margin = std::max(1, ink.rows / 24);
    const bool filled = profile.top >= 0 && profile.top <= margin &&
                        profile.bottom >= ink.rows - 1 - margin;
    profile.columns.assign(std::size_t(ink.cols), 0);
    for (int x = 0; x < ink.cols; ++x)
        profile.columns[std::size_t(x)] =
            column_ink[std::size_t(x)] > 0 && (filled || !full[std::size_t(x)]);
    return profile;
}

std::vector<std::vector<std::size_t>> plan_batches(std::span<const int> widths,
                                                   const RecognizeParams& params) {
    std::vector<std::size_t> order(widths.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return widths[a] < widths[b]; });
    std::vector<std::vector<std::size_t>> batches;
    for (std::size_t i : order) {
        // Sorted by width, so this crop is the batch's widest: the padded width is its own.
        if (batches.empty() || int(batches.back().size()) >= params.max_batch ||
            widths[i] > widths[batches.back().front()] * params.batch_width_ratio ||
            std::int64_t(batches.back().size() + 1) * widths[i] > params.max_batch_width)
            batches.emplace_back();
        batches.back().push_back(i);
    }
    return batches;
}

namespace {

// One cut of one region in one reading direction.
struct Crop {
    TextFrame frame;
    int width = 0;
    cv::Mat pixels;  // height x width, 8-bit RGB
    InkProfile ink;  // of `pixels`, measured when they are cut
    CtcResult result;
    CropColumns columns;
};

enum class Direction { upright, down, up };

cv::Point2f direction_vector(Direction d) {
    switch (d) {
        case Direction::down:
            return {0, 1};
        case Direction::up:
            return {0, -1};
        default:
            return {1, 0};
    }
}

// Cuts the frame's rectangle out of the image, scaled to `height` at its own aspect.
Crop cut(const cv::Mat& rgb, const TextFrame& frame, const RecognizeParams& params) {
    Crop crop;
    crop.frame = frame;
    int w = int(std::lround(frame.length / frame.thickness * params.height));
    crop.width = std::clamp(w, 1, params.max_width);
    // Output pixel (x, y) samples the image at start-top + x * along-step + y * across-step.
    cv::Point2f origin = frame.at(0, 0);
    cv::Point2f step_x = frame.along * (frame.length / float(crop.width));
    cv::Point2f step_y = frame.across() * (frame.thickness / float(params.height));
    cv::Matx23f map(step_x.x, step_y.x, origin.x, step_x.y, step_y.y, origin.y);
    cv::warpAffine(rgb, crop.pixels, map, cv::Size(crop.width, params.height),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    if (crop.width < params.min_width) {
        // Set a short cut on blank paper, centred: the frame grows to match, so positions in
        // the padded cut still map onto the image.
        int pad = (params.min_width - crop.width) / 2;
        std::vector<cv::Mat> planes;
        cv::split(crop.pixels, planes);
        cv::Scalar paper;
        for (int c = 0; c < 3; ++c) {
            double lo = 0, hi = 0;
            cv::minMaxLoc(planes[std::size_t(c)], &lo, &hi);
            paper[c] = hi;
        }
        cv::Mat padded(params.height, params.min_width, CV_8UC3, paper);
        crop.pixels.copyTo(padded(cv::Rect(pad, 0, crop.width, params.height)));
        float per_pixel = frame.length / float(crop.width);
        crop.frame.center -=
            frame.along * (per_pixel * (pad - (params.min_width - crop.width - pad)) / 2);
        crop.frame.length = per_pixel * float(params.min_width);
        crop.pixels = padded;
        crop.width = params.min_width;
    }
    return crop;
}

// A line's cut in one direction, cut again around its glyphs where the first cut's edges
// run through them (frame_around_ink), with the ink of the cut kept.
Crop cut_fitted(const cv::Mat& rgb, const TextFrame& frame, const RecognizeParams& params);

// Every frame's cut (cut_fitted), spread over the engine's threads: each cut is independent.
std::expected<std::vector<Crop>, std::string> cut_fitted_all(const cv::Mat& rgb,
                                                             std::span<const TextFrame> frames,
                                                             const RecognizeParams& params) {
    std::vector<Crop> crops(frames.size());
    std::vector<std::size_t> order(frames.size());
    std::iota(order.begin(), order.end(), 0);
    // Cutting fails only where OpenCV throws; its message comes back from the threads.
    auto failure =
        run_tasks(order, std::size_t(std::max(1, params.workers)),
                  [&](std::size_t k, std::size_t) -> std::optional<std::string> {
                      crops[k] = cut_fitted(rgb, frames[k], params);
                      return std::nullopt;
                  });
    if (failure) return std::unexpected(std::move(*failure));
    return crops;
}

// Network input values of 8-bit pixel values: scaled to [-1, 1].
struct InputScale {
    float of[256];
    InputScale() {
        for (int v = 0; v < 256; ++v) of[v] = float(v) / 127.5f - 1.0f;
    }
};

// Fills `input` with the batch's crops, each padded to `width` with 0 (mid grey after
// normalisation, as the network saw in training). `input` is reused from batch to batch.
void fill_input(Tensor& input, std::span<const Crop> crops, std::span<const std::size_t> batch,
                int height, int width) {
    static const InputScale scale;
    input.shape = {std::int64_t(batch.size()), 3, height, width};
    input.data.resize(input.element_count());
    const std::size_t plane = std::size_t(height) * std::size_t(width);
    for (std::size_t b = 0; b < batch.size(); ++b) {
        const Crop& crop = crops[batch[b]];
        float* base = input.data.data() + b * 3 * plane;
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < height; ++y) {
                // Channels in B, G, R order, the order the network was trained on.
                const std::uint8_t* row = crop.pixels.ptr<std::uint8_t>(y) + (2 - c);
                float* out = base + std::size_t(c) * plane + std::size_t(y) * std::size_t(width);
                for (int x = 0; x < crop.width; ++x) out[x] = scale.of[row[3 * x]];
                std::fill(out + crop.width, out + width, 0.0f);
            }
    }
}

// A share of one planned batch, run on its own: the crops keep the batch's padded width, so
// each one's reading is the same as in the whole batch.
struct BatchPiece {
    std::vector<std::size_t> crops;
    int width = 0;
};

// The planned batches cut into pieces of similar cost (crops times padded width), so that
// the runs made at once finish close together: an image has a few dozen batches at most,
// and the longest of them alone would otherwise keep one thread busy while the others wait.
// With `workers` runs at once, pieces cost at most a `pieces_per_worker`th of a worker's
// share of the whole (a crop is not cut). In plan order.
std::vector<BatchPiece> cut_batches(const std::vector<std::vector<std::size_t>>& batches,
                                    std::span<const int> widths, std::size_t workers) {
    constexpr std::size_t pieces_per_worker = 3;
    std::vector<BatchPiece> pieces;
    std::vector<int> batch_widths(batches.size(), 0);
    std::size_t total = 0;
    for (std::size_t k = 0; k < batches.size(); ++k) {
        for (std::size_t i : batches[k]) batch_widths[k] = std::max(batch_widths[k], widths[i]);
        total += std::size_t(batch_widths[k]) * batches[k].size();
    }
    const std::size_t most = std::max<std::size_t>(1, total / (pieces_per_worker * workers));
    for (std::size_t k = 0; k < batches.size(); ++k) {
        const std::size_t n = batches[k].size();
        const std::size_t cost = std::size_t(batch_widths[k]) * n;
        const std::size_t parts =
            workers <= 1 ? 1 : std::clamp<std::size_t>((cost + most - 1) / most, 1, n);
        for (std::size_t p = 0; p < parts; ++p) {
            BatchPiece piece;
            piece.width = batch_widths[k];
            piece.crops.assign(batches[k].begin() + std::ptrdiff_t(p * n / parts),
                               batches[k].begin() + std::ptrdiff_t((p + 1) * n / parts));
            pieces.push_back(std::move(piece));
        }
    }
    return pieces;
}

// Runs the network over the crops in batches of similar width (plan_batches), several runs
// at once, and decodes and measures each crop's reading into it. The pieces of the batches
// (cut_batches) run costliest first, so that the last ones to finish are short; which crops
// share a padded width, and so every crop's reading, does not depend on that order.
// Returns the failure of the first piece, in plan order, that failed.
std::optional<std::string> read_crops(std::span<Crop> crops, const Network& network,
                                      std::span<const char32_t> alphabet,
                                      const RecognizeParams& params) {
    std::vector<int> widths;
    for (const auto& c : crops) widths.push_back(c.width);
    const std::size_t workers = std::size_t(std::max(1, params.workers));
    const auto pieces = cut_batches(plan_batches(widths, params), widths, workers);
    std::vector<std::size_t> order(pieces.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::size_t(pieces[a].width) * pieces[a].crops.size() >
               std::size_t(pieces[b].width) * pieces[b].crops.size();
    });
    std::vector<Tensor> inputs(std::min(workers, pieces.size()));
    auto read_batch = [&](std::size_t k, std::size_t worker) -> std::optional<std::string> {
        const auto& batch = pieces[k].crops;
        const int batch_width = pieces[k].width;
        Tensor& input = inputs[worker];
        fill_input(input, crops, batch, params.height, batch_width);
        return network.run_with(input, [&](const TensorView& output) -> std::optional<std::string> {
            if (output.shape.size() != 3 || output.shape[0] != std::int64_t(batch.size()) ||
                output.shape[1] <= 0 || output.shape[2] <= 0 ||
                output.data.size() != std::size_t(output.shape[0] * output.shape[1] * output.shape[2]))
                return std::string("recognition output has an unexpected shape");
            const int columns = int(output.shape[1]), classes = int(output.shape[2]);
            const float pixels_per_column = float(batch_width) / float(columns);
            for (std::size_t b = 0; b < batch.size(); ++b) {
                Crop& crop = crops[batch[b]];
                // Only the columns that see the crop itself, not the padding after it.
                int own = std::min(columns, int(std::ceil(crop.width / pixels_per_column)));
                crop.result = decode_ctc(output.data.data() + b * std::size_t(columns) * classes,
                                         own, classes, alphabet, params.ascii_tie,
                                         params.mark_evidence);
                measure_glyphs(crop.pixels, crop.result.chars, pixels_per_column);
                read_touching_foot_marks(crop.pixels, crop.result.chars, pixels_per_column);
                crop.columns.height = params.height;
                crop.columns.pixels_per_column = pixels_per_column;
                crop.columns.length_per_pixel = crop.frame.length / float(crop.width);
                InkProfile ink = std::move(crop.ink);
                crop.columns.ink = std::move(ink.columns);
                crop.columns.ink_top = ink.top;
                crop.columns.ink_bottom = ink.bottom;
                crop.columns.baseline = ink.baseline;
                crop.columns.body_top = ink.body_top;
                crop.columns.ring = ink.ring;
            }
            return std::nullopt;
        });
    };
    return run_tasks(order, workers, read_batch);
}

}  // namespace

TextFrame frame_around_ink(const TextFrame& frame, const InkProfile& band, int height) {
    const bool over_top = band.top == 0, under_bottom = band.bottom == height - 1;
    if (band.top < 0 || (!over_top && !under_bottom)) return frame;
    const float grow = 0.1f * frame.thickness;
    TextFrame grown = frame;
    grown.thickness += grow * float(int(over_top) + int(under_bottom));
    grown.center += grown.across() * (grow / 2 * float(int(under_bottom) - int(over_top)));
    return grown;
}

TextFrame frame_past_ink_ends(const TextFrame& frame, const cv::Mat& rgb_crop,
                              const InkProfile& band, const RecognizeParams& params) {
    const int width = rgb_crop.cols;
    if (band.top < 0 || width < 4) return frame;
    cv::Mat gray;
    cv::cvtColor(rgb_crop, gray, cv::COLOR_RGB2GRAY);
    double darkest = 0, lightest = 0;
    cv::minMaxLoc(gray, &darkest, &lightest);
    // The glyphs' ink as ink_profile takes it, in pieces: only a glyph's piece says the line
    // goes on. Rules (pieces longer than the cut is high, or as high as the cut) and glyphs
    // run into them do not, nor does a piece of the line above or below that the cut takes
    // in (one reaching beyond the band of the glyphs' rows), nor a speck.
    const cv::Mat ink = gray < lightest - 0.35 * (lightest - darkest);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    const int slack = std::max(1, ink.rows / 24);
    bool at_end = false;
    for (int label = 1; label < count; ++label) {
        const int x = stats.at<int>(label, cv::CC_STAT_LEFT), y = stats.at<int>(label, cv::CC_STAT_TOP);
        const int w = stats.at<int>(label, cv::CC_STAT_WIDTH), h = stats.at<int>(label, cv::CC_STAT_HEIGHT);
        if (w > ink.rows || h >= ink.rows || stats.at<int>(label, cv::CC_STAT_AREA) < 4) continue;
        if (y < band.top - slack || y + h - 1 > band.bottom + slack) continue;
        at_end = at_end || x + w - 1 >= width - 2;
    }
    if (!at_end) return frame;
    const float grow = params.end_step * frame.thickness;
    TextFrame longer = frame;
    longer.length += grow;
    longer.center += frame.along * (grow / 2);
    return longer;
}

namespace {

Crop cut_fitted(const cv::Mat& rgb, const TextFrame& frame, const RecognizeParams& params) {
    Crop crop = cut(rgb, frame, params);
    crop.ink = ink_profile(crop.pixels);
    const TextFrame fitted = frame_around_ink(frame, crop.ink, params.height);
    if (fitted.thickness != frame.thickness) {
        crop = cut(rgb, fitted, params);
        crop.ink = ink_profile(crop.pixels);
    }
    for (int k = 0; k < params.end_steps; ++k) {
        const TextFrame longer = frame_past_ink_ends(crop.frame, crop.pixels, crop.ink, params);
        if (longer.length == crop.frame.length || crop.width >= params.max_width) break;
        crop = cut(rgb, longer, params);
        crop.ink = ink_profile(crop.pixels);
    }
    return crop;
}

}  // namespace

BubbleRing bubble_extent(const cv::Mat& ink, const cv::Rect2f& lettering) {
    const cv::Point2f c(lettering.x + lettering.width / 2, lettering.y + lettering.height / 2);
    const float limit = 2 * std::max(lettering.width, lettering.height);
    auto inked = [&](cv::Point2f p) {
        const int x = int(std::floor(p.x)), y = int(std::floor(p.y));
        return x >= 0 && y >= 0 && x < ink.cols && y < ink.rows && ink.at<std::uint8_t>(y, x);
    };
    // How far the ring's inner and outer edges lie from the middle along `d`, from `from` on.
    auto reach = [&](cv::Point2f d, float from) {
        float t = from;
        while (t <= from + limit && !inked(c + d * t)) t += 1;
        if (t > from + limit) return std::pair{from, from};
        const float inner = t;
        while (t <= from + 2 * limit && inked(c + d * t)) t += 1;
        return std::pair{inner, t};
    };
    const auto left = reach({-1, 0}, lettering.width / 2),
               right = reach({1, 0}, lettering.width / 2);
    const auto up = reach({0, -1}, lettering.height / 2),
               down = reach({0, 1}, lettering.height / 2);
    return {
        {c.x - left.first, c.y - up.first, left.first + right.first, up.first + down.first},
        {c.x - left.second, c.y - up.second, left.second + right.second, up.second + down.second}};
}

void trim_tag_reading(RecognizedLine& line, const cv::Mat& ink, const BubbleRing& ring) {
    // A pen's width in from the ring's inner edge: the ring's own ink lies beyond.
    const cv::Rect2f& inside = ring.inside;
    const float pen = std::max(
        1.0f, (ring.outside.width - inside.width + ring.outside.height - inside.height) / 4);
    const cv::Point2f c(inside.x + inside.width / 2, inside.y + inside.height / 2);
    const float a = inside.width / 2 - pen, b = inside.height / 2 - pen;
    if (a <= 0 || b <= 0) return;
    // Whether the box holds a glyph's ink inside the ring: inked rows over at least half its
    // height (a bracket is a tall stroke; specks of dirt are not).
    auto ink_inside = [&](const Quad& quad) {
        float x0 = quad[0].x, x1 = quad[0].x, y0 = quad[0].y, y1 = quad[0].y;
        for (const auto& p : quad) {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
        const int top = std::max(0, int(std::floor(y0))),
                  bottom = std::min(ink.rows, int(std::ceil(y1)));
        int rows = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = std::max(0, int(std::floor(x0)));
                 x < std::min(ink.cols, int(std::ceil(x1))); ++x) {
                const float dx = (float(x) + 0.5f - c.x) / a, dy = (float(y) + 0.5f - c.y) / b;
                if (dx * dx + dy * dy < 1 && ink.at<std::uint8_t>(y, x)) {
                    ++rows;
                    break;
                }
            }
        return 2 * rows >= bottom - top;
    };
    auto bracket = [](char32_t ch) {
        return ch == U'(' || ch == U')' || ch == U'[' || ch == U']' || ch == U'|';
    };
    // Only where the reading holds more than the bracket.
    auto letters = [&] {
        std::size_t k = 0;
        for (const auto& ch : line) k += ch.ch != U' ';
        return k;
    };
    if (letters() > 1 && bracket(line.back().ch) && !ink_inside(line.back().box)) {
        line.pop_back();
        while (!line.empty() && line.back().ch == U' ') line.pop_back();
    }
    if (letters() > 1 && bracket(line.front().ch) && !ink_inside(line.front().box)) {
        line.erase(line.begin());
        while (!line.empty() && line.front().ch == U' ') line.erase(line.begin());
    }
    // A tag's number or letter never opens with a full stop, comma or colon: such a mark
    // before it is a speck of dirt inside the ring.
    while (letters() > 1 && stops(line.front().ch)) {
        line.erase(line.begin());
        while (!line.empty() && line.front().ch == U' ') line.erase(line.begin());
    }
}

cv::RotatedRect extend_along_ink(const cv::Mat& ink, const cv::RotatedRect& rect,
                                 const RecognizeParams& params,
                                 std::span<const cv::Rect2f> bubbles) {
    TextFrame f = long_frame(rect);
    const float max_gap = params.turned_gap * f.thickness;
    const float max_reach = params.turned_reach * f.thickness;
    const int samples = std::max(1, int(std::lround(f.thickness)));
    // Whether the slice across the strip at `t` along it holds ink that is not a rule.
    // How much of the slice across the strip at `t` along it is inked, as a share.
    auto inked = [&](float t) {
        int count = 0;
        for (int k = 0; k < samples; ++k) {
            cv::Point2f p = f.at(t, (k + 0.5f) * f.thickness / float(samples));
            int x = int(std::floor(p.x)), y = int(std::floor(p.y));
            if (x >= 0 && y >= 0 && x < ink.cols && y < ink.rows && ink.at<std::uint8_t>(y, x))
                ++count;
        }
        return float(count) / float(samples);
    };
    // Whether the slice at `t` reaches into a bubble.
    auto in_bubble = [&](float t) {
        for (const auto& b : bubbles)
            for (int k = 0; k < samples; ++k)
                if (b.contains(f.at(t, (k + 0.5f) * f.thickness / float(samples)))) return true;
        return false;
    };
    const bool short_line = f.length < params.turned_aspect * f.thickness;
    float start = 0, end = f.length;
    for (int side = 0; side < 2; ++side) {
        float last = side == 0 ? 0 : f.length;
        // A short line whose end already holds a rule across it (the detector's box took in
        // a table's rule beneath a cell's word) stops there: beyond lies the next cell.
        bool ruled = false;
        for (float step = 0; short_line && step < 0.25f * f.length && !ruled; step += 1)
            ruled = inked(side == 0 ? step : f.length - step) >= 0.9f;
        if (ruled) continue;
        for (float step = 1; step <= max_reach; step += 1) {
            float t = side == 0 ? -step : f.length + step;
            if (in_bubble(t)) break;
            const float share = inked(t);
            // A rule across the strip ends a short line, which may be an upright word in a
            // table's cell with the next cells beyond the rule; a long turned label grows past
            // the ticks and lines of the symbol it belongs to.
            if (share >= 0.9f && short_line) break;
            if (share > 0 && share < 0.9f) last = t;
            if (std::abs(t - last) > max_gap) break;
        }
        (side == 0 ? start : end) = last;
    }
    TextFrame grown = f;
    grown.center = f.at((start + end) / 2, f.thickness / 2);
    grown.length = end - start;
    float angle = std::atan2(grown.along.y, grown.along.x) * 180.0f / float(CV_PI);
    return cv::RotatedRect(grown.center, cv::Size2f(grown.length, grown.thickness), angle);
}

float turned_reading_weight(const CtcResult& result) {
    std::size_t letters = 0;
    for (const auto& c : result.chars) letters += c.ch != U' ';
    return result.confidence * float(letters);
}

std::vector<std::vector<std::size_t>> stacked_pieces(
    std::span<const std::optional<cv::RotatedRect>> rects, const cv::Mat& ink,
    const RecognizeParams& params) {
    struct Piece {
        std::size_t line;
        cv::Rect2f box;
    };
    std::vector<Piece> pieces;
    for (std::size_t l = 0; l < rects.size(); ++l) {
        if (!rects[l]) continue;
        const TextFrame f = long_frame(*rects[l]);
        if (f.length >= params.turned_aspect * f.thickness) continue;
        pieces.push_back({l, rects[l]->boundingRect2f()});
    }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.box.y < b.box.y; });
    // Whether a row of the strip between two pieces is inked nearly all across: a rule (a
    // table's row line) between stacked cells, never a gap between two letters of one label.
    auto ruled_between = [&](const cv::Rect2f& upper, const cv::Rect2f& lower) {
        const int x0 = std::max(0, int(std::floor(std::min(upper.x, lower.x))));
        const int x1 = std::min(ink.cols, int(std::ceil(std::max(upper.br().x, lower.br().x))));
        const int y0 = std::max(0, int(std::floor(upper.br().y)));
        const int y1 = std::min(ink.rows, int(std::ceil(lower.y)) + 1);
        if (x1 <= x0) return false;
        for (int y = y0; y < y1; ++y)
            if (cv::countNonZero(ink(cv::Rect(x0, y, x1 - x0, 1))) >= 0.9 * (x1 - x0)) return true;
        return false;
    };
    std::vector<std::vector<std::size_t>> columns;
    std::vector<bool> used(pieces.size(), false);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (used[i]) continue;
        std::vector<std::size_t> column{i};
        for (std::size_t j = i + 1; j < pieces.size(); ++j) {
            if (used[j]) continue;
            const cv::Rect2f &last = pieces[column.back()].box, &next = pieces[j].box;
            const float thin = std::min(last.width, next.width);
            const float thick = std::max(last.width, next.width);
            // One strip across: as wide as each other, centred on one another...
            if (thin <= 0 || thick > 1.6f * thin) continue;
            if (std::abs((last.x + last.width / 2) - (next.x + next.width / 2)) > 0.25f * thick)
                continue;
            // ...the next one below the last with at most a letter's gap between them.
            const float gap = next.y - last.br().y;
            if (next.y + next.height / 2 <= last.y + last.height || gap > params.turned_gap * thick)
                continue;
            if (ruled_between(last, next)) continue;
            column.push_back(j);
        }
        if (column.size() < 2) continue;
        std::vector<std::size_t> lines;
        for (std::size_t k : column) {
            used[k] = true;
            lines.push_back(pieces[k].line);
        }
        columns.push_back(std::move(lines));
    }
    return columns;
}

cv::RotatedRect column_strip(std::span<const std::optional<cv::RotatedRect>> rects,
                             std::span<const std::size_t> column) {
    cv::Rect2f box;
    for (std::size_t l : column) {
        if (!rects[l]) continue;
        const cv::Rect2f b = rects[l]->boundingRect2f();
        box = box.area() > 0 ? (box | b) : b;
    }
    // Stood upright, with its long side down the column.
    return cv::RotatedRect(cv::Point2f(box.x + box.width / 2, box.y + box.height / 2),
                           cv::Size2f(box.height, box.width), 90);
}

void merge_turned_pieces(std::span<std::optional<cv::RotatedRect>> rects,
                         const std::vector<bool>& turned, const std::vector<bool>& tagged,
                         const RecognizeParams& params) {
    for (std::size_t a = 0; a < rects.size(); ++a) {
        if (!rects[a] || !is_tall(*rects[a])) continue;
        for (std::size_t b = 0; b < rects.size(); ++b) {
            if (b == a || !rects[b] || !rects[a] || tagged[b]) continue;
            const bool tall = is_tall(*rects[b]);
            // Turned lines are merged each with the ones after it, as they come; an upright
            // piece may come before the turned line that grew over it.
            if (tall && b < a) continue;
            if (!tall) {
                // Only a line that was clearly turned text before it grew takes in upright
                // pieces: a short cell of a table may grow down its column.
                if (!turned[a]) continue;
                const TextFrame piece = long_frame(*rects[b]);
                if (piece.length >= params.turned_aspect * piece.thickness) continue;
            }
            cv::Rect2f ra = rects[a]->boundingRect2f(), rb = rects[b]->boundingRect2f();
            const float inside = (ra & rb).area();
            if (tall ? inside < 0.5f * std::min(ra.area(), rb.area()) : inside < 0.5f * rb.area())
                continue;
            cv::Point2f pa[4], pb[4];
            rects[a]->points(pa);
            rects[b]->points(pb);
            std::vector<cv::Point2f> both(pa, pa + 4);
            both.insert(both.end(), pb, pb + 4);
            rects[a] = cv::minAreaRect(both);
            rects[b].reset();
        }
    }
}

namespace {

// The columns of near-square pieces (stacked_pieces) that read as one turned label: each
// column's strip, grown along its ink, is appended to `rects` (column c at piece_count + c),
// and each column lists its pieces, among them other upright pieces the strip grew over.
// A column that grew over an earlier one is that label: its pieces join the earlier column.
std::vector<std::vector<std::size_t>> turned_columns(
    std::vector<std::optional<cv::RotatedRect>>& rects, const std::vector<bool>& tagged,
    std::span<const cv::Rect2f> bubbles, std::size_t piece_count, const cv::Mat& ink,
    const RecognizeParams& params) {
    std::vector<std::vector<std::size_t>> columns;
    for (auto& column : stacked_pieces(rects, ink, params)) {
        const cv::RotatedRect whole = column_strip(rects, column);
        if (!is_tall(whole)) continue;
        const cv::RotatedRect grown = extend_along_ink(ink, whole, params, bubbles);
        const TextFrame f = long_frame(grown);
        if (f.length < params.turned_aspect * f.thickness) continue;
        // Other upright pieces that the column grew over are its letters too; a column
        // that grew over an earlier one is the same label.
        const cv::Rect2f box = grown.boundingRect2f();
        for (std::size_t l = 0; l < piece_count; ++l) {
            if (!rects[l] || tagged[l] || std::find(column.begin(), column.end(), l) != column.end())
                continue;
            const TextFrame piece = long_frame(*rects[l]);
            const cv::Rect2f rb = rects[l]->boundingRect2f();
            if (piece.length < params.turned_aspect * piece.thickness &&
                (box & rb).area() >= 0.5f * rb.area())
                column.push_back(l);
        }
        bool repeated = false;
        for (std::size_t c = 0; c < columns.size() && !repeated; ++c) {
            const cv::Rect2f earlier = rects[piece_count + c]->boundingRect2f();
            repeated = (earlier & box).area() >= 0.5f * std::min(earlier.area(), box.area());
            if (repeated)
                for (std::size_t l : column)
                    if (std::find(columns[c].begin(), columns[c].end(), l) == columns[c].end())
                        columns[c].push_back(l);
        }
        if (repeated) continue;
        rects.push_back(grown);
        columns.push_back(std::move(column));
    }
    return columns;
}

}  // namespace

std::expected<std::vector<std::optional<RecognizedLine>>, std::string> recognize_lines(
    const cv::Mat& rgb, const cv::Mat& ink, std::span<const TextLine> lines, const Network& network,
    std::span<const char32_t> alphabet, const RecognizeParams& params) {
    // Every reading to try: per line and direction, one cut around all of the line's regions.
    // Cutting the line whole gives the network the context of every word, and a word that the
    // detector split (small turned lettering often splits at an apostrophe) stays one word:
    // the blank between the regions decides, as between any two characters.
    struct Reading {
        std::size_t line;
        Direction direction;
        std::size_t crop;
    };
    std::vector<TextFrame> to_cut;
    std::vector<Reading> readings;
    // Each line's rectangle; turned ones grown over the ink that continues them.
    std::vector<std::optional<cv::RotatedRect>> rects(lines.size());
    // Which of them the detector saw as clearly turned text, before growing.
    std::vector<bool> turned(lines.size(), false);
    // Which hold a tag bubble's lettering, a label of its own.
    std::vector<bool> tagged(lines.size(), false);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        std::vector<cv::Point2f> corners;
        for (const auto& w : lines[l].words)
            for (const auto& p : w.quad) corners.push_back(to_cv(p));
        if (corners.empty()) continue;
        for (const auto& w : lines[l].words) tagged[l] = tagged[l] || w.tag;
        rects[l] = cv::minAreaRect(corners);
    }
    // The tag bubbles with their rings, which no turned label grows into.
    std::vector<cv::Rect2f> bubbles;
    std::vector<std::optional<BubbleRing>> rings(lines.size());
    for (std::size_t l = 0; l < lines.size(); ++l)
        if (tagged[l] && rects[l]) {
            rings[l] = bubble_extent(ink, rects[l]->boundingRect2f());
            bubbles.push_back(rings[l]->outside);
        }
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (!rects[l] || tagged[l]) continue;
        cv::RotatedRect& rect = *rects[l];
        const TextFrame seen = long_frame(rect);
        turned[l] = is_tall(rect) && seen.length >= params.turned_aspect * seen.thickness;
        if (is_tall(rect) && params.turned_reach > 0)
            rect = extend_along_ink(ink, rect, params, bubbles);
    }
    merge_turned_pieces(rects, turned, tagged, params);
    // A turned label the detector boxed letter by letter: its near-square pieces, stacked in
    // a column, each read upright as a stray letter or nothing. The column is also read whole,
    // turned, as a line of its own after the image's lines; it replaces its pieces when it reads
    // more surely than they do together.
    std::vector<std::vector<std::size_t>> columns;
    if (params.turned_reach > 0)
        columns = turned_columns(rects, tagged, bubbles, lines.size(), ink, params);
    for (std::size_t l = 0; l < rects.size(); ++l) {
        if (!rects[l]) continue;
        const cv::RotatedRect rect = *rects[l];
        std::vector<std::pair<Direction, TextFrame>> frames;
        if (!is_tall(rect)) {
            // Read left to right: a square rectangle's long axis may be either of its sides.
            frames.emplace_back(Direction::upright, frame_along(rect, {1, 0}));
        } else {
            // A tall line is turned text, read one way or the other; a short one may also be
            // upright characters (a lone "1" or a tag letter).
            const TextFrame along = long_frame(rect);
            if (along.length < params.turned_aspect * along.thickness)
                frames.emplace_back(Direction::upright, frame_along(rect, {1, 0}));
            for (Direction d : {Direction::down, Direction::up})
                frames.emplace_back(d, frame_along(rect, direction_vector(d)));
        }
        for (auto& [d, f] : frames) {
            if (f.thickness < 1 || f.length < 1) continue;
            f.length += 2 * params.end_margin * f.thickness;
            readings.push_back({l, d, to_cut.size()});
            to_cut.push_back(f);
        }
    }
    auto cut_crops = cut_fitted_all(rgb, to_cut, params);
    if (!cut_crops) return std::unexpected(std::move(cut_crops.error()));
    std::vector<Crop>& crops = *cut_crops;

    if (auto failure = read_crops(crops, network, alphabet, params)) return std::unexpected(*failure);

    // Per line, keep the most confident reading. Upright characters are far more common
    // than turned ones, so a turned reading must be clearly more confident to win over them.
    // Of a turned line's two directions, the one that reads more characters surely wins: read
    // backwards, a label's glyphs turned upside down often still read confidently, as fewer
    // and different characters.
    std::vector<std::optional<RecognizedLine>> out(rects.size());
    std::vector<float> best_score(rects.size(), -1);
    std::vector<std::optional<RecognizedLine>> turned_out(rects.size());
    std::vector<float> turned_score(rects.size(), -1), turned_weight(rects.size(), -1);
    // A drawn ring alone reads as an O or a zero; it is line work.
    auto ring_alone = [](const Crop& crop, const RecognizedLine& line) {
        return crop.columns.ring && line.size() == 1 &&
               (line[0].ch == U'O' || line[0].ch == U'0' || line[0].ch == U'o');
    };
    for (const auto& reading : readings) {
        const Crop& crop = crops[reading.crop];
        const bool upright = reading.direction == Direction::upright;
        const float score = crop.result.confidence - (upright ? 0 : params.upright_preference);
        const float weight = turned_reading_weight(crop.result);
        if (crop.result.chars.empty() ||
            (upright ? score <= best_score[reading.line] : weight <= turned_weight[reading.line]))
            continue;
        // A reading of nothing but spaces places nothing; it must not displace one that reads.
        RecognizedLine line = place_characters(crop.result, crop.frame, crop.columns, params);
        if (line.empty() || ring_alone(crop, line)) continue;
        if (upright) {
            best_score[reading.line] = score;
            out[reading.line] = std::move(line);
        } else {
            turned_score[reading.line] = score;
            turned_weight[reading.line] = weight;
            turned_out[reading.line] = std::move(line);
        }
    }
    for (std::size_t l = 0; l < rects.size(); ++l)
        if (turned_out[l] && turned_score[l] > best_score[l]) {
            best_score[l] = turned_score[l];
            out[l] = std::move(turned_out[l]);
        }
    // A tag bubble's lettering that read as nothing is read again from a cut closer around its
    // glyphs, on its own: the other lines' readings stay as they are (a crop's reading depends
    // on the padded width of the run it is read in).
    if (params.tag_closer_cut > 0) {
        std::vector<std::size_t> again;
        std::vector<TextFrame> closer;
        for (const auto& reading : readings) {
            const std::size_t l = reading.line;
            if (!tagged[l] || out[l] || reading.direction != Direction::upright) continue;
            TextFrame f = to_cut[reading.crop];
            f.thickness *= params.tag_closer_cut;
            if (f.thickness < 1) continue;
            again.push_back(l);
            closer.push_back(f);
        }
        if (!closer.empty()) {
            auto recut = cut_fitted_all(rgb, closer, params);
            if (!recut) return std::unexpected(std::move(recut.error()));
            if (auto failure = read_crops(*recut, network, alphabet, params))
                return std::unexpected(*failure);
            for (std::size_t k = 0; k < again.size(); ++k) {
                const Crop& crop = (*recut)[k];
                if (crop.result.chars.empty() || out[again[k]]) continue;
                RecognizedLine line =
                    place_characters(crop.result, crop.frame, crop.columns, params);
                if (line.empty() || ring_alone(crop, line)) continue;
                best_score[again[k]] = crop.result.confidence;
                out[again[k]] = std::move(line);
            }
        }
    }
    for (std::size_t l = 0; l < lines.size(); ++l)
        if (rings[l] && out[l]) trim_tag_reading(*out[l], ink, *rings[l]);
    // Each column read whole against its pieces read apart, by the characters each reading
    // accounts for, weighed by its confidence: a piece read alone is often one confident
    // letter, where the whole column reads the label's every character.
    auto weight = [&](std::size_t l) {
        if (!out[l]) return 0.0f;
        std::size_t letters = 0;
        for (const auto& c : *out[l]) letters += c.ch != U' ';
        return std::max(0.0f, best_score[l]) * float(letters);
    };
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::size_t whole = lines.size() + c;
        float apart = 0;
        for (std::size_t l : columns[c]) apart += weight(l);
        if (!out[whole] || weight(whole) <= apart) continue;
        for (std::size_t l : columns[c]) out[l].reset();
        out[columns[c].front()] = std::move(out[whole]);
    }
    out.resize(lines.size());
    return out;
}

}  // namespace ardel::ocr::engine
