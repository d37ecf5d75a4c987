// Recognition post-processing: greedy CTC, characters placed in the image, word breaks,
// batches; and the whole engine over fake networks.
#include "engine/recognize.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "engine/network.h"
#include "engine/prepare.h"
#include "render.h"

namespace {

using namespace ardel::ocr::engine;
using ardel::ocr::testing::bounds_of;

const std::u32string alphabet = U"ABC-1 ";  // class 1 = 'A' ... class 6 = ' '

std::u32string text_of(const RecognizedLine& line) {
    std::u32string s;
    for (const auto& c : line) s += c.ch;
    return s;
}

TEST(DecodeCtc, CollapsesRepeatsDropsBlanksAndKeepsColumnSpans) {
    struct Case {
        const char* name;
        std::vector<int> winners;
        std::u32string text;
        std::vector<std::pair<int, int>> spans;
    } cases[] = {
        {"repeats collapse", {0, 1, 1, 0, 2, 0}, U"AB", {{1, 2}, {4, 4}}},
        {"a blank separates a doubled letter", {3, 0, 3, 3}, U"CC", {{0, 0}, {2, 3}}},
        {"the last class is the space", {1, 6, 2}, U"A B", {{0, 0}, {1, 1}, {2, 2}}},
        {"classes beyond the alphabet give nothing", {1, 7, 2}, U"AB", {{0, 0}, {2, 2}}},
        {"only blanks", {0, 0, 0}, U"", {}},
    };
    const int classes = int(alphabet.size()) + 2;  // one class more than the alphabet names
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> rows;
        for (int w : c.winners)
            for (int k = 0; k < classes; ++k)
                rows.push_back(k == w ? 0.8f : 0.2f / float(classes - 1));
        auto result = decode_ctc(rows.data(), int(c.winners.size()), classes, alphabet);
        std::u32string text;
        std::vector<std::pair<int, int>> spans;
        for (const auto& ch : result.chars) {
            text += ch.ch;
            spans.emplace_back(ch.first, ch.last);
        }
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(spans, c.spans);
        EXPECT_FLOAT_EQ(result.confidence, c.text.empty() ? 0.0f : 0.8f);
    }
}

TEST(DecodeCtc, PrefersAnAsciiCharacterOverACloseLookAlike) {
    const std::u32string letters = U"X\u00D7A\u00C4";  // X, multiplication sign, A, A umlaut
    struct Case {
        const char* name;
        std::vector<float> row;  // blank, X, ×, A, Ä
        char32_t read;
    } cases[] = {
        {"a close X wins over ×", {0.05f, 0.3f, 0.6f, 0.03f, 0.02f}, U'X'},
        {"a distant X does not", {0.05f, 0.1f, 0.8f, 0.03f, 0.02f}, U'\u00D7'},
        {"a clearly read umlaut stays", {0.02f, 0.01f, 0.01f, 0.06f, 0.9f}, U'\u00C4'},
        {"ASCII is taken as read", {0.1f, 0.1f, 0.1f, 0.6f, 0.1f}, U'A'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = decode_ctc(c.row.data(), 1, 5, letters, 0.3f);
        ASSERT_EQ(result.chars.size(), 1u);
        EXPECT_EQ(result.chars[0].ch, c.read);
    }
    // Off by default.
    std::vector<float> row{0.05f, 0.3f, 0.6f, 0.03f, 0.02f};
    EXPECT_EQ(decode_ctc(row.data(), 1, 5, letters).chars[0].ch, U'\u00D7');
}

TEST(DecodeCtc, TakesTheFirstOfTheLikeliestClassesWhereverTheyStand) {
    // As many classes as a real alphabet's first stretch, not a multiple of any vector width.
    const int classes = 103;
    std::u32string letters;
    for (int k = 1; k < classes; ++k) letters += char32_t(U'\u0100' + k);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> set;  // class, probability; every other class 0.001
        int read;                                // class read, 0 for none
    } cases[] = {
        {"the blank", {{0, 0.9f}}, 0},
        {"in the first lanes", {{5, 0.9f}}, 5},
        {"in the middle", {{60, 0.9f}}, 60},
        {"in the last class, beyond whole lanes", {{102, 0.9f}}, 102},
        {"of two equal ones, the first", {{70, 0.4f}, {20, 0.4f}}, 20},
        {"equal ones in one lane, the first", {{33, 0.4f}, {17, 0.4f}}, 17},
        {"a larger one after an equal pair", {{20, 0.4f}, {70, 0.4f}, {99, 0.5f}}, 99},
        {"NaN before the likeliest", {{3, nan}, {40, 0.9f}}, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> row(std::size_t(classes), 0.001f);
        for (auto [k, p] : c.set) row[std::size_t(k)] = p;
        const int expected = int(std::max_element(row.begin(), row.end()) - row.begin());
        auto result = decode_ctc(row.data(), 1, classes, letters);
        const int read = result.chars.empty() ? 0 : int(result.chars[0].ch - U'\u0100');
        EXPECT_EQ(read, expected);
        EXPECT_EQ(read, c.read);
    }
}

// A crop of `width` pixels whose ink covers the given [from, to) runs.
CropColumns crop_with_ink(int width, std::initializer_list<std::pair<int, int>> runs) {
    CropColumns crop;
    crop.height = 48;
    crop.pixels_per_column = 8;
    crop.length_per_pixel = 0.5f;  // the image region is half the crop's size
    crop.ink.assign(std::size_t(width), 0);
    for (auto [from, to] : runs)
        for (int x = from; x < to; ++x) crop.ink[std::size_t(x)] = 1;
    return crop;
}

CtcResult chars_at(std::initializer_list<std::pair<char32_t, int>> chars) {
    CtcResult result;
    for (auto [ch, col] : chars) result.chars.push_back({ch, col, col, 0.9f, {}});
    return result;
}

TEST(PlaceCharacters, BreaksWordsWhereTheBlankIsWideForTheHeight) {
    // Glyphs 24 px wide at columns 1, 4 and 9; letters 4 px apart, a word gap of 20 px.
    // In crop pixels: A ink 0-24, B 28-52 (centre column 4 = 32-40), C 72-96.
    CropColumns crop = crop_with_ink(100, {{0, 24}, {28, 52}, {72, 96}});
    TextFrame frame{{25, 100}, {1, 0}, 50, 24};  // image: x 0..50, y 88..112
    auto line = place_characters(chars_at({{U'A', 1}, {U'B', 4}, {U'C', 10}}), frame, crop,
                                 RecognizeParams{});
    ASSERT_EQ(text_of(line), U"AB C");
    // Boxes in image pixels (half the crop's): A ends where B begins, half way between their
    // columns; B stops at its ink's end; C starts at its ink.
    auto a = bounds_of(line[0].box), b = bounds_of(line[1].box), space = bounds_of(line[2].box),
         c = bounds_of(line[3].box);
    EXPECT_NEAR(a.x0, 0, 0.01);
    EXPECT_NEAR(a.x1, b.x0, 0.01);
    EXPECT_NEAR(b.x1, 26, 0.01);
    EXPECT_NEAR(space.x0, b.x1, 0.01);
    EXPECT_NEAR(space.x1, c.x0, 0.01);
    EXPECT_NEAR(c.x0, 36, 0.01);
    EXPECT_NEAR(c.x1, 48, 0.01);
    EXPECT_NEAR(a.y0, 88, 0.01);
    EXPECT_NEAR(a.y1, 112, 0.01);

    // The same characters with ink bridging the gap (a line struck through) stay one word.
    CropColumns struck = crop_with_ink(100, {{0, 100}});
    EXPECT_EQ(
        text_of(place_characters(chars_at({{U'A', 1}, {U'B', 4}, {U'C', 10}}), frame, struck, {})),
        U"ABC");
}

// Characters at given crop-pixel centres, each glyph `w` pixels of ink wide around it.
struct Glyph {
    char32_t ch;
    int centre;
    int w;
};

// Rows of the glyphs in the cut: the band from the highest ink to the lowest, and inside it
// the top of the lowercase body and the baseline (-1: not measured).
struct Band {
    int top = 4;  // glyphs 40 pixels high
    int body_top = -1;
    int baseline = -1;
    int bottom = 43;
};

std::u32string place_glyphs(std::initializer_list<Glyph> glyphs, int width = 480,
                            Band band = {}) {
    CropColumns crop;
    crop.height = 48;
    crop.ink_top = band.top;
    crop.ink_bottom = band.bottom;
    crop.body_top = band.body_top;
    crop.baseline = band.baseline;
    crop.pixels_per_column = 8;
    crop.length_per_pixel = 1;
    crop.ink.assign(std::size_t(width), 0);
    CtcResult result;
    for (const auto& g : glyphs) {
        for (int x = g.centre - g.w / 2; x < g.centre + (g.w + 1) / 2; ++x)
            crop.ink[std::size_t(x)] = 1;
        if (g.ch != U'_') result.chars.push_back({g.ch, g.centre / 8, g.centre / 8, 0.9f, {}});
    }
    TextFrame frame{{width / 2.0f, 24}, {1, 0}, float(width), 48};
    return text_of(place_characters(result, frame, crop, RecognizeParams{}));
}

TEST(PlaceCharacters, SpacesPunctuationAndMonospacedLetteringAsWritten) {
    // Blanks in crop pixels; the letters are 40 high.
    struct Case {
        const char* name;
        std::initializer_list<Glyph> glyphs;
        std::u32string text;
    } cases[] = {
        {"letters 6 apart, a word 24 apart",
         {{U'A', 20, 24}, {U'B', 50, 24}, {U'C', 98, 24}},
         U"AB C"},
        {"no space before a closing mark however far", {{U'6', 20, 24}, {U'"', 70, 6}}, U"6\""},
        {"a quote mark clear of the word before it and close to the letter after opens it",
         {{U'A', 20, 20}, {U'B', 42, 20}, {U'\'', 70, 4}, {U'C', 86, 20}, {U'\'', 100, 4}},
         U"AB 'C'"},
        {"a full stop whose column lands in the space after it",
         {{U'H', 20, 24}, {U'.', 64, 0}, {U'R', 92, 24}, {U'_', 35, 4}},
         U"H. R"},
        {"a hyphen with a blank on one side only",
         {{U'2', 20, 24}, {U'-', 62, 10}, {U'6', 82, 24}},
         U"2-6"},
        {"a hyphen spaced on both sides",
         {{U'N', 20, 24}, {U'-', 64, 10}, {U'L', 108, 24}},
         U"N - L"},
        {"the network's spaces round a hyphen in a narrow blank go",
         {{U'4', 20, 20},
          {U'\'', 44, 4},
          {U' ', 56, 0},
          {U'-', 72, 10},
          {U' ', 84, 0},
          {U'7', 100, 20}},
         U"4'-7"},
        {"the network's space on one side of a hyphen in wide blanks spaces both",
         {{U'N', 20, 24}, {U' ', 40, 0}, {U'-', 64, 10}, {U'L', 108, 24}},
         U"N - L"},
        {"monospaced: every gap is wide, the word space wider still",
         {{U'1', 20, 6}, {U'1', 56, 6}, {U'5', 92, 20}, {U'A', 164, 20}},
         U"115 A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(place_glyphs(c.glyphs), c.text);
    }
}

TEST(PlaceCharacters, DropsASpeckReadAsAStopThatOpensAWord) {
    // After the network's own space (no blank puts a space before a stop).
    struct Case {
        const char* name;
        std::initializer_list<Glyph> glyphs;
        std::u32string text;
    } cases[] = {
        {"a full stop before a word's letters",
         {{U'A', 20, 24}, {U' ', 50, 0}, {U'.', 80, 2}, {U'G', 100, 24}, {U'P', 128, 24}},
         U"A GP"},
        {"a colon before a figure",
         {{U'E', 20, 24}, {U' ', 50, 0}, {U':', 80, 2}, {U'4', 100, 24}},
         U"E 4"},
        {"at the start of the line", {{U',', 10, 2}, {U'G', 30, 24}, {U'P', 58, 24}}, U"GP"},
        {"a decimal point before figures stays",
         {{U'D', 20, 24}, {U' ', 50, 0}, {U'.', 80, 2}, {U'7', 100, 24}, {U'5', 128, 24}},
         U"D .75"},
        {"a stop alone between words stays",
         {{U'A', 20, 24}, {U' ', 50, 0}, {U'.', 80, 2}, {U' ', 110, 0}, {U'B', 140, 24}},
         U"A . B"},
        {"as do the stops of an abbreviation",
         {{U'O', 20, 24}, {U'.', 40, 2}, {U'C', 60, 24}, {U'.', 80, 2}},
         U"O.C."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(place_glyphs(c.glyphs), c.text);
    }
}

TEST(PlaceCharacters, JudgesBlanksAgainstTheHeightOfTheLettersBesideThem) {
    // Small lettering cut 48 high: capitals from row 4 to the baseline at 36 (33 rows),
    // lowercase bodies from row 14 (23 rows), descenders down to 43 (a band of 40). Letter
    // gaps of 0 to 4 pixels, word spaces of 9 to 12: a third of the x-height, but under the
    // plain minimum of a third of the band.
    const Band mixed{4, 14, 36, 43};
    // A line of capitals and figures 40 high, and one whose slash reaches below the baseline.
    const Band capitals{4, 4, 43, 43};
    const Band slashed{4, 4, 36, 43};
    struct Case {
        const char* name;
        std::initializer_list<Glyph> glyphs;
        Band band;
        std::u32string text;
    } cases[] = {
        {"sentence case: word spaces of a third of the x-height",
         {{U'a', 10, 14}, {U'l', 22, 6}, {U'l', 30, 6}, {U'j', 46, 6}, {U'o', 60, 14},
          {U'b', 78, 14}, {U's', 94, 14}, {U'o', 119, 14}, {U'f', 133, 10}, {U'a', 155, 14}},
         mixed,
         U"all jobs of a"},
        {"a capital after a lowercase word",
         {{U'b', 10, 14}, {U'e', 28, 14}, {U'A', 56, 18}, {U'l', 70, 6}, {U'l', 78, 6}},
         mixed,
         U"be All"},
        {"capitals: a wide pair of letters (L and A) as wide stays whole",
         {{U'L', 10, 14}, {U'A', 38, 20}, {U'U', 62, 18}, {U'N', 84, 18}},
         capitals,
         U"LAUN"},
        {"figures: a narrow 1 in its wide blank stays in its number, judged against the band",
         {{U'1', 20, 4}, {U'1', 36, 4}, {U'4', 50, 18}, {U'0', 71, 18}},
         slashed,
         U"1140"},
        {"an inch mark and the word after it",
         {{U'1', 10, 6}, {U'6', 26, 16}, {U'"', 42, 6}, {U'O', 70, 20}, {U'.', 88, 4},
          {U'C', 110, 20}, {U'.', 126, 4}},
         capitals,
         U"16\" O.C."},
        {"an abbreviation whose blanks after its full stops are as wide stays whole",
         {{U'U', 12, 20}, {U'.', 28, 4}, {U'N', 54, 20}, {U'.', 70, 4}, {U'O', 96, 20},
          {U'.', 112, 4}},
         capitals,
         U"U.N.O."},
        {"after an abbreviation's last full stop a word follows as after any capital",
         {{U'O', 10, 20}, {U'.', 26, 4}, {U'C', 50, 20}, {U'.', 66, 4}, {U'a', 90, 14},
          {U't', 104, 8}},
         mixed,
         U"O.C. at"},
        {"an abbreviation whose O was read as a figure stays whole",
         {{U'0', 12, 20}, {U'.', 28, 4}, {U'C', 54, 20}, {U'.', 70, 4}},
         capitals,
         U"0.C."},
        {"tight capitals break under the minimum; a narrow 1 among figures does not",
         {{U'A', 20, 20}, {U'B', 40, 20}, {U'1', 65, 6}, {U'0', 87, 20}, {U'C', 119, 20},
          {U'D', 139, 20}, {U'E', 171, 20}, {U'F', 191, 20}},
         capitals,
         U"AB 10 CD EF"},
        {"a full stop in sentence case and the capital after it",
         {{U'2', 10, 14}, {U'.', 24, 4}, {U'A', 49, 18}, {U'l', 63, 6}, {U'l', 71, 6}},
         mixed,
         U"2. All"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(place_glyphs(c.glyphs, 480, c.band), c.text);
    }
}

// Text of the first 2,048 code points as UTF-8.
std::string utf8_of(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A label lettered in one piece at its face's own spacing, cut to the recognition height, its
// characters read where their glyphs stand and placed: the network's own spaces missed, so
// that the blanks alone decide the words.
std::u32string place_lettered(const std::string& font, const std::u32string& text, double size) {
    // Where each character ends: the width of the label up to and including it.
    std::vector<double> ends;
    for (std::size_t i = 1; i <= text.size(); ++i) {
        ardel::ocr::testing::Canvas scratch(int(size * double(text.size()) + 40), int(size * 3));
        const std::string prefix = utf8_of(std::u32string_view(text).substr(0, i));
        ends.push_back(double(bounds_of(scratch.text({prefix, 10, size, size, 0, font}).box).x1));
    }
    const std::string utf8 = utf8_of(text);
    ardel::ocr::testing::Canvas canvas(int(size * double(text.size()) + 40), int(size * 3));
    const auto box = bounds_of(canvas.text({utf8, 10, size, size, 0, font}).box);
    auto image = canvas.rgb();
    cv::Mat rgb(int(image.height), int(image.width), CV_8UC3, image.pixels.data());
    const double scale = 48 / double(box.y1 - box.y0);
    const int right = int(box.x1) + 10;
    cv::Mat crop;
    cv::resize(rgb(cv::Rect(0, int(box.y0), right, int(box.y1 - box.y0))), crop,
               cv::Size(int(right * scale), 48), 0, 0, cv::INTER_AREA);
    CtcResult result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U' ') continue;
        const double middle = ((i == 0 ? 10 : ends[i - 1]) + ends[i]) / 2 * scale;
        const int column = int(middle / 8);
        result.chars.push_back({text[i], column, column, 0.9f, {}});
    }
    measure_glyphs(crop, result.chars, 8);
    const InkProfile ink = ink_profile(crop);
    CropColumns columns;
    columns.height = 48;
    columns.pixels_per_column = 8;
    columns.length_per_pixel = 1;
    columns.ink = ink.columns;
    columns.ink_top = ink.top;
    columns.ink_bottom = ink.bottom;
    columns.baseline = ink.baseline;
    columns.body_top = ink.body_top;
    TextFrame frame{{float(crop.cols) / 2, 24}, {1, 0}, float(crop.cols), 48};
    return text_of(place_characters(result, frame, columns, RecognizeParams{}));
}

TEST(PlaceCharacters, SetsMeasuresAndPercentagesApartFromTheWordsBesideThem) {
    const char* const faces[] = {"DejaVu Sans",     "DejaVu Sans Condensed",  "DejaVu Sans Mono",
                                 "Liberation Sans", "Liberation Sans Narrow", "Liberation Mono",
                                 "Noto Sans",       "Hershey Simplex",        "Hershey Duplex"};
    const std::u32string apart[] = {U"@ 24\" O.C.", U"1/2\" GAP", U"4\" SLAB", U"SLOPE 2%",
                                    U"3'-0\" X 6'-1\"", U"3'-9\" x 7'-8\""};
    // Sizes and designations are lettered tight and stay so.
    const std::u32string tight[] = {U"2x6", U"W12x26", U"L4x4x3/8", U"3'-0\"x7'-0\"", U"R-19",
                                    U"A500"};
    for (const char* font : faces)
        for (double size : {12.0, 16.0, 20.0}) {
            for (const auto& texts : {std::span<const std::u32string>(apart),
                                      std::span<const std::u32string>(tight)})
                for (const auto& text : texts) {
                    SCOPED_TRACE(std::string(font) + " " + std::to_string(int(size)) + " " +
                                 std::string(text.begin(), text.end()));
                    // Only the words count here: the case of an x is its glyph's to tell.
                    auto read = place_lettered(font, text, size), want = text;
                    for (auto* s : {&read, &want})
                        for (auto& c : *s) c = c == U'X' ? U'x' : c;
                    EXPECT_TRUE(read == want) << std::string(read.begin(), read.end());
                }
        }
}

TEST(PlaceCharacters, KeepsANumberWholeWhereANarrowFigureStandsInAWideBlank) {
    const char* const faces[] = {"DejaVu Sans",     "DejaVu Sans Condensed",  "DejaVu Sans Mono",
                                 "Liberation Sans", "Liberation Sans Narrow", "Liberation Mono",
                                 "Noto Sans",       "Hershey Simplex",        "Hershey Duplex"};
    // A 1 before and after wide figures, between them, and beside another 1; a fraction after
    // a whole number, whose blank (between two 1s) is left to the plain rule.
    const std::u32string whole[] = {U"100% SOLID", U"16\" MIN", U"R-19",   U"315A",
                                    U"10'-11\"",   U"17. NOTE", U"W12x26", U"1 1/2\" GAP"};
    // Numbers with a blank between them, a 1 beside it: in faces whose word space is as wide
    // as the plain minimum they stay apart on their blanks alone (narrower word spaces take
    // the network's own space).
    const char* const spaced_faces[] = {"DejaVu Sans", "DejaVu Sans Mono", "Liberation Sans",
                                        "Liberation Mono"};
    const std::u32string apart[] = {U"2 1/2\" MIN", U"12'-6 1/2\"", U"10 11 12"};
    auto check = [](const char* font, const std::u32string& text) {
        for (double size : {12.0, 16.0, 20.0}) {
            SCOPED_TRACE(std::string(font) + " " + std::to_string(int(size)) + " " +
                         std::string(text.begin(), text.end()));
            // Only the words count here: the case of an x is its glyph's to tell.
            auto read = place_lettered(font, text, size), want = text;
            for (auto* s : {&read, &want})
                for (auto& c : *s) c = c == U'X' ? U'x' : c;
            EXPECT_TRUE(read == want) << std::string(read.begin(), read.end());
        }
    };
    for (const char* font : faces)
        for (const auto& text : whole) check(font, text);
    for (const char* font : spaced_faces)
        for (const auto& text : apart) check(font, text);
}

TEST(WordBreaks, SplitsEachLinesBlanksByTheirOwnDistribution) {
    // Blanks in hundredths of the letter height (100), all between letters or digits.
    struct Case {
        const char* name;
        std::vector<float> gaps;
        std::vector<float> evidence;  // the network's space probability; none when empty
        std::vector<float> spaces;    // blanks the network spaced itself
        std::vector<bool> breaks;
    } cases[] = {
        {"a narrow face: word spaces barely wider than its widest letter gaps",
         {5, 12, 0, 36, 8, 14, 3, 38, 10, 0, 35, 6},
         {},
         {},
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0}},
        {"one word with a wide pair of letters (T and Y) stays whole",
         {31, 20, 3, 10, 0, 5},
         {},
         {},
         {0, 0, 0, 0, 0, 0}},
        {"monospaced: wide letter gaps, wider word spaces",
         {30, 42, 35, 110, 38, 28, 105, 40},
         {},
         {},
         {0, 0, 0, 1, 0, 0, 1, 0}},
        {"a short label: one letter gap gives no groups, the plain minimum decides",
         {4, 40},
         {},
         {},
         {0, 1}},
        {"the network's spaces elsewhere on the line show how wide its word spaces are",
         {6, 36, 9, 4},
         {},
         {45, 50, 38},
         {0, 1, 0, 0}},
        {"the network's evidence breaks a blank above the floor, never one below it",
         {6, 25, 8, 15},
         {0, 0.2f, 0, 0.5f},
         {},
         {0, 1, 0, 0}},
        {"every blank beyond the ceiling is a break",
         {0, 90},
         {},
         {},
         {0, 1}},
        {"tightly set lettering: word spaces under the plain minimum, far from its letter gaps",
         {0, 3, 2, 30, 0, 4, 31, 3, 0, 29, 2},
         {},
         {},
         {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}},
        {"two such blanks alone keep the plain minimum",
         {0, 3, 30, 2, 31, 4},
         {},
         {},
         {0, 0, 0, 0, 0, 0}},
        {"wide letter gaps (bold capitals round a T): blanks under the minimum stay in the word",
         {12, 14, 10, 30, 13, 11, 31, 12, 29, 12},
         {},
         {},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> measured(c.gaps.size(), 1);
        auto got = word_breaks(c.gaps, c.evidence, measured, c.spaces, 100, RecognizeParams{});
        EXPECT_EQ(got.breaks, c.breaks);
    }
}

TEST(FrameAroundInk, GrowsTheCutOnEachSideTheGlyphsRunInto) {
    // A line along x, 20 thick, centred at y 100: its top edge at y 90, its bottom at 110.
    const TextFrame frame{{50, 100}, {1, 0}, 100, 20};
    struct Case {
        const char* name;
        int top, bottom;          // the glyphs' band in a cut 48 rows high
        float thickness, centre;  // the frame to cut again with
    } cases[] = {
        {"glyphs clear of both edges keep the frame", 6, 41, 20, 100},
        {"glyphs cut at the top: grown upwards", 0, 40, 22, 99},
        {"glyphs cut at the bottom: grown downwards", 5, 47, 22, 101},
        {"glyphs cut at both edges: grown both ways", 0, 47, 24, 100},
        {"no glyphs measured keep the frame", -1, -1, 20, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InkProfile band;
        band.top = c.top;
        band.bottom = c.bottom;
        const TextFrame got = frame_around_ink(frame, band, 48);
        EXPECT_FLOAT_EQ(got.thickness, c.thickness);
        EXPECT_FLOAT_EQ(got.center.y, c.centre);
        EXPECT_FLOAT_EQ(got.center.x, 50);
        EXPECT_FLOAT_EQ(got.length, 100);
    }
}

TEST(FramePastInkEnds, GrowsTheCutAtItsEndWhereAGlyphRunsOutOfIt) {
    // "TYP." lettered 20 px high, cut from its start to `end` (in the label's own pixels past
    // the box of "TYP", where the full stop's advance begins), with line work added after it.
    const double size = 20;
    ardel::ocr::testing::Canvas scratch(200, 80);
    const float letters = bounds_of(scratch.text({"TYP", 10, 20, size}).box).x1;
    const float stop = bounds_of(scratch.text({"TYP.", 10, 50, size}).box).x1;
    struct Case {
        const char* name;
        float end;      // where the cut ends, from the end of "TYP"
        int line_work;  // 0 none, 1 a rule up the cut's end, 2 a rule along the foot running
                        // out of it, 3 a mark of the line below at the end, 4 the stop on a
                        // rule, 5 a rule through the glyphs running out of the cut
        bool grows;
    } cases[] = {
        {"the cut ends inside the full stop", (stop - letters) / 2, 0, true},
        {"the cut ends clear after the full stop", stop - letters + 6, 0, false},
        {"the cut ends inside the P", -3, 0, true},
        {"a rule up the end is line work", stop - letters + 6, 1, false},
        {"a rule along the foot running out of the cut", stop - letters + 6, 2, false},
        {"a piece of the line below at the end", stop - letters + 6, 3, false},
        {"a full stop run into a rule", (stop - letters) / 2, 4, false},
        {"a rule through the lettering running out of the cut", stop - letters + 6, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ardel::ocr::testing::Canvas canvas(200, 80);
        const auto box = bounds_of(canvas.text({"TYP.", 10, 20, size}).box);
        const float end = letters + c.end;
        if (c.line_work == 1) canvas.line(end - 2, 5, end - 2, 75, 3);
        if (c.line_work == 2) canvas.line(20, box.y1 + 1, 190, box.y1 + 1, 1.5);
        if (c.line_work == 3) canvas.rectangle(end - 6, box.y1 + 3, 10, 6, 2);
        if (c.line_work == 4) canvas.line(end - 1.5f, 5, end - 1.5f, 75, 1.5);
        if (c.line_work == 5) canvas.line(5, (box.y0 + box.y1) / 2, 190, (box.y0 + box.y1) / 2, 1);
        auto image = canvas.rgb();
        cv::Mat rgb(int(image.height), int(image.width), CV_8UC3, image.pixels.data());
        // The detector's margin above and below, as the cut is made.
        const float margin = (box.y1 - box.y0) / 4;
        const TextFrame frame{{(10 + end) / 2, (box.y0 + box.y1) / 2},
                              {1, 0},
                              end - 10,
                              box.y1 - box.y0 + 2 * margin};
        const float scale = 48 / frame.thickness;
        cv::Mat crop;
        cv::resize(rgb(cv::Rect(10, int(box.y0 - margin), int(end - 10), int(frame.thickness))),
                   crop, cv::Size(int((end - 10) * scale), 48), 0, 0, cv::INTER_AREA);
        const TextFrame got = frame_past_ink_ends(frame, crop, ink_profile(crop), {});
        const float grow = c.grows ? RecognizeParams{}.end_step * frame.thickness : 0;
        EXPECT_FLOAT_EQ(got.length, frame.length + grow);
        // The start stays where it was; the end moves on.
        EXPECT_NEAR(got.at(0, 0).x, frame.at(0, 0).x, 1e-3);
        EXPECT_FLOAT_EQ(got.center.y, frame.center.y);
    }
}

TEST(PlaceCharacters, BoxesHugTheGlyphsAcrossTheLine) {
    // Glyph ink from crop row 12 to 35 of 48: a quarter of the cut's height above and below
    // is the detector's margin, which the word boxes (and so the gaps between them) leave out.
    CropColumns crop = crop_with_ink(100, {{0, 24}, {72, 96}});
    crop.ink_top = 12;
    crop.ink_bottom = 35;
    TextFrame frame{{25, 100}, {1, 0}, 50, 24};  // image: x 0..50, y 88..112
    auto line = place_characters(chars_at({{U'A', 1}, {U'C', 10}}), frame, crop, {});
    ASSERT_EQ(text_of(line), U"A C");
    auto a = bounds_of(line[0].box);
    EXPECT_NEAR(a.y0, 94, 0.01);
    EXPECT_NEAR(a.y1, 106, 0.01);
}

TEST(PlaceCharacters, UsesColumnGapsWithoutInkAndKeepsTheNetworksSpaces) {
    TextFrame frame{{50, 24}, {1, 0}, 100, 48};
    CropColumns no_ink;  // too little contrast: the column spans decide
    no_ink.length_per_pixel = 1;
    EXPECT_EQ(
        text_of(place_characters(chars_at({{U'A', 0}, {U'B', 2}, {U'C', 6}}), frame, no_ink, {})),
        U"AB C");
    // Leading and trailing spaces go, an inner one stays once.
    CropColumns crop = crop_with_ink(100, {{0, 100}});
    crop.length_per_pixel = 1;
    auto line = place_characters(chars_at({{U' ', 0}, {U'A', 1}, {U' ', 2}, {U'B', 3}, {U' ', 4}}),
                                 frame, crop, {});
    EXPECT_EQ(text_of(line), U"A B");
    EXPECT_TRUE(place_characters(chars_at({{U' ', 0}}), frame, crop, {}).empty());
    EXPECT_TRUE(place_characters(CtcResult{}, frame, crop, {}).empty());
}

TEST(PlaceCharacters, MapsBoxesBackThroughATurnedCut) {
    // A crop read downwards: crop x runs down the image, crop top faces right.
    TextFrame frame{{100, 200}, {0, 1}, 100, 20};  // image: x 90..110, y 150..250
    CropColumns crop = crop_with_ink(240, {{0, 240}});
    crop.length_per_pixel = 100.0f / 240;
    auto line = place_characters(chars_at({{U'A', 0}}), frame, crop, {});
    ASSERT_EQ(line.size(), 1u);
    auto b = bounds_of(line[0].box);
    EXPECT_NEAR(b.x0, 90, 0.01);
    EXPECT_NEAR(b.x1, 110, 0.01);
    EXPECT_NEAR(b.y0, 150, 0.01);
    EXPECT_GT(b.y1, 150 + 8 * 100.0f / 240 - 0.01);  // at least its column
    // Its first corner is the start-top: top-right in the image.
    EXPECT_NEAR(line[0].box[0].x, 110, 0.01);
    EXPECT_NEAR(line[0].box[0].y, 150, 0.01);
}

TEST(InkColumns, MarksGlyphColumnsButNotRulesAndGivesUpWithoutContrast) {
    cv::Mat crop(48, 12, CV_8UC3, cv::Scalar(250, 250, 250));
    crop(cv::Rect(3, 8, 1, 32)).setTo(cv::Scalar(10, 10, 10));  // a stem
    cv::line(crop, {6, 8}, {7, 8}, cv::Scalar(0, 0, 0));        // a bar at the glyphs' top
    crop.at<cv::Vec3b>(20, 8) = {150, 150, 150};                // an antialiased thin stroke
    crop.at<cv::Vec3b>(20, 9) = {190, 190, 190};                // a faint speck: paper
    crop.col(10).setTo(cv::Scalar(0, 0, 0));                    // a rule across the line
    crop.row(44).setTo(cv::Scalar(0, 0, 0));                    // a rule along it
    EXPECT_EQ(ink_columns(crop), (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0}));
    EXPECT_TRUE(ink_columns(cv::Mat(48, 10, CV_8UC3, cv::Scalar(200, 200, 200))).empty());
}

TEST(InkProfile, FindsTheGlyphBandBesideRulesAndKeepsStemsOfLetteringThatFillsTheCut) {
    // Two glyph blobs 10 apart in rows 10..29, and below them a table's rule that ends inside
    // the cut: two rows inked along 120 of 160 columns, too short to count as inked all along.
    cv::Mat crop(48, 160, CV_8UC3, cv::Scalar(250, 250, 250));
    crop(cv::Rect(20, 10, 30, 20)).setTo(cv::Scalar(0, 0, 0));
    crop(cv::Rect(60, 10, 30, 20)).setTo(cv::Scalar(0, 0, 0));
    crop(cv::Rect(0, 45, 120, 2)).setTo(cv::Scalar(0, 0, 0));
    InkProfile profile = ink_profile(crop);
    EXPECT_EQ(profile.top, 10);
    EXPECT_EQ(profile.bottom, 29);
    ASSERT_EQ(profile.columns.size(), 160u);
    EXPECT_EQ(profile.columns[55], 0) << "the blank between the glyphs stays blank";
    EXPECT_EQ(profile.columns[110], 0) << "the rule is not lettering";
    EXPECT_EQ(profile.columns[25], 1);

    // Capitals cut tight: stems run from the cut's top to its bottom. With the lettering
    // filling the cut they are glyphs, not rules across it.
    cv::Mat tight(48, 100, CV_8UC3, cv::Scalar(250, 250, 250));
    tight(cv::Rect(5, 0, 6, 48)).setTo(cv::Scalar(0, 0, 0));    // the stem of an F
    tight(cv::Rect(5, 0, 20, 6)).setTo(cv::Scalar(0, 0, 0));    // its arm
    tight(cv::Rect(35, 0, 6, 48)).setTo(cv::Scalar(0, 0, 0));   // the stem of an L
    tight(cv::Rect(35, 42, 20, 6)).setTo(cv::Scalar(0, 0, 0));  // its foot
    cv::ellipse(tight, {78, 24}, {16, 21}, 0, 0, 360, cv::Scalar(0, 0, 0), 6);  // an O
    auto columns = ink_profile(tight).columns;
    ASSERT_EQ(columns.size(), 100u);
    EXPECT_EQ(columns[8], 1);
    EXPECT_EQ(columns[38], 1);
    EXPECT_EQ(columns[30], 0);
}

TEST(InkProfile, FindsTheBaselineAndTheLowercaseBody) {
    // Lowercase lettering: six bodies in rows 20..39, an ascender up to row 8 and a
    // descender down to row 46.
    cv::Mat lower(48, 200, CV_8UC3, cv::Scalar(250, 250, 250));
    for (int k = 0; k < 6; ++k) lower(cv::Rect(10 + 20 * k, 20, 12, 20)).setTo(cv::Scalar(0, 0, 0));
    lower(cv::Rect(140, 8, 3, 32)).setTo(cv::Scalar(0, 0, 0));
    lower(cv::Rect(150, 20, 3, 27)).setTo(cv::Scalar(0, 0, 0));
    InkProfile profile = ink_profile(lower);
    EXPECT_EQ(profile.top, 8);
    EXPECT_EQ(profile.bottom, 46);
    EXPECT_EQ(profile.baseline, 39);
    EXPECT_EQ(profile.body_top, 20);

    // Capitals whose ink sits high (three T's: bars at the top, thin stems below) stand on
    // their own bottom, and their body is their whole height.
    cv::Mat capitals(48, 120, CV_8UC3, cv::Scalar(250, 250, 250));
    for (int k = 0; k < 3; ++k) {
        capitals(cv::Rect(10 + 32 * k, 8, 24, 4)).setTo(cv::Scalar(0, 0, 0));
        capitals(cv::Rect(20 + 32 * k, 8, 5, 32)).setTo(cv::Scalar(0, 0, 0));
    }
    profile = ink_profile(capitals);
    EXPECT_EQ(profile.top, 8);
    EXPECT_EQ(profile.baseline, 39);
    EXPECT_EQ(profile.body_top, 8);

    // Real sentence-case lettering: DejaVu Sans at 30 pixels has an x-height of some 16
    // pixels, capitals of 22 and descenders of 7.
    ardel::ocr::testing::Canvas canvas(300, 48);
    canvas.text({.text = "Gypsum board", .x = 4, .y = 4, .size = 30});
    auto image = canvas.rgb();
    cv::Mat rgb(int(image.height), int(image.width), CV_8UC3, image.pixels.data());
    profile = ink_profile(rgb);
    ASSERT_GE(profile.top, 0);
    EXPECT_NEAR(profile.baseline - profile.top + 1, 22, 2);
    EXPECT_NEAR(profile.baseline - profile.body_top + 1, 16, 2);
    EXPECT_NEAR(profile.bottom - profile.baseline, 7, 2);
}

TEST(InkProfile, TellsADrawnRingFromALetterO) {
    cv::Mat ring(48, 60, CV_8UC3, cv::Scalar(250, 250, 250));
    cv::circle(ring, {30, 24}, 20, cv::Scalar(0, 0, 0), 2);
    EXPECT_TRUE(ink_profile(ring).ring);
    cv::Mat letter(48, 60, CV_8UC3, cv::Scalar(250, 250, 250));
    cv::ellipse(letter, {30, 24}, {17, 19}, 0, 0, 360, cv::Scalar(0, 0, 0), 6);
    EXPECT_FALSE(ink_profile(letter).ring);
    cv::Mat zero(48, 60, CV_8UC3, cv::Scalar(250, 250, 250));
    cv::ellipse(zero, {30, 24}, {10, 19}, 0, 0, 360, cv::Scalar(0, 0, 0), 2);
    EXPECT_FALSE(ink_profile(zero).ring) << "a narrow outline is not round";
}

TEST(SettleLookAlikes, TakesTheLetterOrDigitThatTheWordAroundItSays) {
    // Each character as the network read it, with every look-alike at 0.2 of its probability
    // unless the case says otherwise; words end at spaces.
    struct Case {
        const char* name;
        std::u32string read;
        std::u32string settled;
        float alike = 0.2f;
    } cases[] = {
        {"zeros between capitals", U"R00F", U"ROOF"},
        {"a zero before full stops and a capital", U"0.C.", U"O.C."},
        {"the last of an abbreviation", U"U.N.0.", U"U.N.O."},
        {"letters between digits", U"2O'-O\"", U"20'-0\""},
        {"small o among digits", U"4oo0 A5o0", U"4000 A500"},
        {"small l and capital I", U"PSl alIow", U"PSI allow"},
        {"capital first letter of a small word stays", U"Of", U"Of"},
        {"a sheet number keeps its digits", U"A-101", U"A-101"},
        {"a letter and a digit on either side decide nothing", U"W1O2", U"W1O2"},
        {"a lone look-alike stays", U"0 O", U"0 O"},
        {"a line of one small c is the capital", U"c", U"C"},
        {"a line of one small o is the capital", U"o", U"O"},
        {"a small letter that is not alone stays", U"ac", U"ac"},
        {"a lone small letter of its own shape stays", U"a", U"a"},
        {"too unlikely a look-alike is not taken from one side", U"R0 0F", U"R0 0F", 0.01f},
        {"letters on both sides decide alone", U"P0ST R00F", U"POST ROOF", 0.001f},
        {"digits on both sides decide alone", U"4O5 3l2", U"405 312", 0.001f},
        {"an abbreviation decides alone", U"0.C. U.N.0.", U"O.C. U.N.O.", 0.001f},
        {"a letter and a digit still decide nothing", U"W1O2", U"W1O2", 0.001f},
        {"a size or number of figures decides alone", U"2x1O 4O", U"2x10 40", 0.001f},
        {"a word with other letters or no sure figure does not", U"A1O W2x1O 1O",
         U"A1O W2x1O 1O", 0.001f},
        {"a note's number and a decimal stay digits", U"10. 0.5", U"10. 0.5", 0.001f},
        {"a number glued to a word is no abbreviation", U"11.Caulk EL.100'", U"11.Caulk EL.100'",
         0.001f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CtcChar> chars;
        std::vector<bool> word_end;
        for (std::size_t i = 0; i < c.read.size(); ++i) {
            if (c.read[i] == U' ') continue;
            CtcChar ch{c.read[i], 0, 0, 0.9f, {}};
            for (char32_t other : {U'0', U'O', U'o', U'1', U'I', U'l'})
                if (other != c.read[i]) ch.look_alikes.emplace_back(other, c.alike * 0.9f);
            chars.push_back(ch);
            word_end.push_back(i + 1 >= c.read.size() || c.read[i + 1] == U' ');
        }
        auto settled = settle_look_alikes(chars, word_end, 0.05f);
        std::u32string text;
        for (std::size_t i = 0; i < settled.size(); ++i) {
            text += settled[i];
            if (word_end[i] && i + 1 < settled.size()) text += U' ';
        }
        EXPECT_TRUE(text == c.settled) << std::string(text.begin(), text.end());
    }
}

TEST(SettleMeasureMarks, ReadsFootAndInchMarksByTheMeasuresForm) {
    struct Case {
        const char* name;
        std::u32string read;
        std::u32string settled;
    } cases[] = {
        {"a star for the foot mark", U"15*-2\"", U"15'-2\""},
        {"an inch mark for the foot mark", U"8\"-8\"", U"8'-8\""},
        {"a prime for the foot mark", U"7\u2032-5\"", U"7'-5\""},
        {"an accent for the foot mark", U"3\u00B4-0\"", U"3'-0\""},
        {"a foot mark closing the inches", U"10'-3'", U"10'-3\""},
        {"a star closing the inches", U"7'-0*", U"7'-0\""},
        {"a typographic mark closing the inches", U"+10'-6\u201D", U"+10'-6\""},
        {"a fraction of the inches", U"12'-6 1/2'", U"12'-6 1/2\""},
        {"a star closing a lone fraction", U"5/8* GYP.", U"5/8\" GYP."},
        {"a lone number's mark may be feet", U"48' 36\"", U"48' 36\""},
        {"a lone fraction's foot mark stays", U"1/2'", U"1/2'"},
        {"a sheet number is no measure", U"A-101 3-10", U"A-101 3-10"},
        {"quoted letters are no measure", U"TYPE 'X'", U"TYPE 'X'"},
        {"a star note stays", U"NOTE 3*", U"NOTE 3*"},
        {"a fraction after words is no foot measure", U"SEE 1/2'", U"SEE 1/2'"},
        {"the hyphen must lead to digits", U"2'-A", U"2'-A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Once with the network's own spaces, once with words ended by blanks.
        for (bool spaces : {true, false}) {
            std::vector<char32_t> text;
            std::vector<bool> word_end;
            for (std::size_t i = 0; i < c.read.size(); ++i) {
                if (!spaces && c.read[i] == U' ') continue;
                text.push_back(c.read[i]);
                word_end.push_back(i + 1 >= c.read.size() || c.read[i + 1] == U' ' ||
                                   c.read[i] == U' ');
            }
            settle_measure_marks(text, word_end);
            std::u32string out;
            for (std::size_t i = 0; i < text.size(); ++i) {
                out += text[i];
                if (!spaces && word_end[i] && i + 1 < text.size()) out += U' ';
            }
            EXPECT_TRUE(out == c.settled) << std::string(out.begin(), out.end()) << " spaces "
                                          << spaces;
        }
    }
}

TEST(DecodeCtc, ReadsAFaintMarkAfterADigit) {
    const std::u32string letters = U"8A'\"\u2033";  // 8, A, foot, inch, double prime
    struct Case {
        const char* name;
        std::vector<std::vector<float>> rows;  // blank, 8, A, ', ", ″
        float evidence;
        std::u32string text;
    } cases[] = {
        {"an inch mark with some evidence in the blank after a digit",
         {{0.1f, 0.9f, 0, 0, 0, 0}, {0.85f, 0, 0, 0.02f, 0.1f, 0.03f}}, 0.05f, U"8\""},
        {"a double prime is written as the inch mark",
         {{0.1f, 0.9f, 0, 0, 0, 0}, {0.8f, 0, 0, 0.02f, 0.04f, 0.14f}}, 0.05f, U"8\""},
        {"a foot mark",
         {{0.1f, 0.9f, 0, 0, 0, 0}, {0.8f, 0, 0, 0.15f, 0.01f, 0.01f}}, 0.05f, U"8'"},
        {"too little evidence",
         {{0.1f, 0.9f, 0, 0, 0, 0}, {0.95f, 0, 0, 0.01f, 0.03f, 0.01f}}, 0.05f, U"8"},
        {"not after a letter",
         {{0.1f, 0, 0.9f, 0, 0, 0}, {0.85f, 0, 0, 0.02f, 0.1f, 0.03f}}, 0.05f, U"A"},
        {"the network's own mark just after continues the one read from evidence",
         {{0.1f, 0.9f, 0, 0, 0, 0}, {0.6f, 0, 0, 0, 0.39f, 0.01f}, {0.02f, 0, 0, 0, 0.96f, 0.02f}},
         0.05f, U"8\""},
        {"off without a threshold",
         {{0.1f, 0.9f, 0, 0, 0, 0}, {0.85f, 0, 0, 0.02f, 0.1f, 0.03f}}, 0.0f, U"8"},
        {"an inch mark seen twice is one",
         {{0.1f, 0.9f, 0, 0, 0, 0}, {0.1f, 0, 0, 0, 0.9f, 0}, {0.9f, 0, 0, 0, 0.1f, 0},
          {0.1f, 0, 0, 0, 0.9f, 0}},
         0.0f, U"8\""},
        {"two ticks read one by one are an inch mark",
         {{0.1f, 0.9f, 0, 0, 0, 0}, {0.1f, 0, 0, 0.9f, 0, 0}, {0.9f, 0, 0, 0.1f, 0, 0},
          {0.1f, 0, 0, 0.9f, 0, 0}},
         0.0f, U"8\""},
        {"marks far apart stay apart",
         {{0.1f, 0.9f, 0, 0, 0, 0}, {0.1f, 0, 0, 0.9f, 0, 0}, {0.9f, 0, 0, 0, 0, 0},
          {0.9f, 0, 0, 0, 0, 0}, {0.9f, 0, 0, 0, 0, 0}, {0.1f, 0, 0, 0.9f, 0, 0}},
         0.0f, U"8''"},
        {"a doubled mark after a letter stays",
         {{0.1f, 0, 0.9f, 0, 0, 0}, {0.1f, 0, 0, 0, 0.9f, 0}, {0.9f, 0, 0, 0, 0.1f, 0},
          {0.1f, 0, 0, 0, 0.9f, 0}},
         0.0f, U"A\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> rows;
        for (const auto& r : c.rows) rows.insert(rows.end(), r.begin(), r.end());
        auto result = decode_ctc(rows.data(), int(c.rows.size()), 6, letters, 0.3f, c.evidence);
        std::u32string text;
        for (const auto& ch : result.chars) text += ch.ch;
        EXPECT_TRUE(text == c.text) << std::string(text.begin(), text.end());
    }
}

// Glyphs lettered one by one on a common baseline, as a line of lettering stands, and cut to
// the recognition height: each character's columns at its glyph's middle, read as `read`.
struct Lettered {
    cv::Mat crop;
    std::vector<CtcChar> chars;
};

Lettered letter_glyphs(const std::string& font, const std::vector<std::string>& glyphs,
                       const std::u32string& read, double size, bool bold = false,
                       bool italic = false) {
    ardel::ocr::testing::Canvas canvas(int(size * 2 * double(glyphs.size()) + 40), int(size * 3));
    std::vector<float> middles;
    double x = 10, top = 1e9, bottom = 0;
    for (const auto& g : glyphs) {
        auto placed = canvas.text({g, x, size, size, 0, font, bold, italic});
        auto b = bounds_of(placed.box);
        middles.push_back((b.x0 + b.x1) / 2);
        top = std::min(top, double(b.y0));
        bottom = std::max(bottom, double(b.y1));
        x = b.x1 + size * 0.1;
    }
    auto image = canvas.rgb();
    cv::Mat rgb(int(image.height), int(image.width), CV_8UC3, image.pixels.data());
    const double scale = 48 / (bottom - top);
    Lettered out;
    cv::resize(rgb(cv::Rect(0, int(top), int(x + 10), int(bottom - top))), out.crop,
               cv::Size(int((x + 10) * scale), 48), 0, 0, cv::INTER_LINEAR);
    for (std::size_t i = 0; i < read.size(); ++i) {
        const int column = int(middles[i] * scale / 8);
        out.chars.push_back({read[i], column, column, 0.9f, {}});
    }
    measure_glyphs(out.crop, out.chars, 8);
    return out;
}

std::u32string settled_text(const Lettered& l) {
    std::vector<bool> word_end(l.chars.size(), false);
    word_end.back() = true;
    auto settled = settle_look_alikes(l.chars, word_end, 0.05f);
    return std::u32string(settled.begin(), settled.end());
}

const char* const families[] = {"DejaVu Sans",     "DejaVu Sans Condensed", "DejaVu Sans Mono",
                                "Liberation Sans", "Liberation Sans Narrow", "Liberation Mono",
                                "Noto Sans",       "Hershey Simplex",        "Hershey Duplex"};

TEST(ReadTouchingFootMarks, ReadsAFootMarkTheNetworkLeftOutWhereItsTickShows) {
    // The glyphs are lettered; the network is taken to have read them all but the foot mark
    // (where one is lettered), and the mark is read back only where its tick shows.
    struct Case {
        const char* name;
        std::vector<std::string> glyphs;
        std::u32string read;  // without the lettered foot mark
        std::u32string settled;
    } cases[] = {
        {"feet and inches", {"2", "'", "-", "1", "0", "\""}, U"2-10\"", U"2'-10\""},
        {"a level", {"+", "1", "0", "'", "-", "6", "\""}, U"+10-6\"", U"+10'-6\""},
        {"a star closing the inches", {"3", "'", "-", "6", "*"}, U"3-6*", U"3'-6*"},
        {"no tick lettered", {"2", "-", "1", "0", "\""}, U"2-10\"", U"2-10\""},
        {"no tick after a seven's bar", {"7", "-", "1", "1", "\""}, U"7-11\"", U"7-11\""},
        {"no tick after a five", {"5", "-", "4", "\""}, U"5-4\"", U"5-4\""},
        {"no closing mark: a number, not a measure", {"2", "'", "-", "1", "0"}, U"2-10",
         U"2-10"},
        {"a letter before the hyphen", {"A", "'", "-", "1", "0", "\""}, U"A-10\"", U"A-10\""},
        {"three figures after the hyphen", {"2", "'", "-", "1", "0", "1", "\""}, U"2-101\"",
         U"2-101\""},
    };
    for (const char* font : families)
        for (double size : {12.0, 16.0, 24.0})
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(font) + " " + std::to_string(int(size)) + " " + c.name);
                // Read as lettered, then the foot mark left out.
                std::u32string all;
                std::size_t r = 0;
                for (const auto& g : c.glyphs) all += g == "'" ? U'\'' : c.read[r++];
                auto l = letter_glyphs(font, c.glyphs, all, size);
                std::erase_if(l.chars, [](const CtcChar& ch) { return ch.ch == U'\''; });
                read_touching_foot_marks(l.crop, l.chars, 8);
                std::u32string text;
                for (const auto& ch : l.chars) text += ch.ch;
                EXPECT_TRUE(text == c.settled) << std::string(text.begin(), text.end());
            }
}

TEST(MeasureGlyphs, TellsXFromItsSmallLetterAndAnInchMarkFromAStarByTheirGlyphs) {
    // x and X by height against the line's digits; an inch mark by its two ticks.
    struct Case {
        const char* name;
        std::vector<std::string> glyphs;
        std::u32string read;
        std::u32string settled;
    } cases[] = {
        {"a small x read as a capital", {"2", "x", "6"}, U"2X6", U"2x6"},
        {"a capital read as a small x", {"3", "X", "7"}, U"3x7", U"3X7"},
        {"a small x read as a multiplication sign", {"4", "x", "4"}, U"4\u00D74", U"4x4"},
        {"a capital after a mark", {"0", "\"", "X", "7"}, U"0\"x7", U"0\"X7"},
        {"a size after a letter", {"W", "1", "2", "x", "2", "6"}, U"W12X26", U"W12x26"},
        {"no digit beside it: the network's reading stays", {"B", "O", "x"}, U"BOX", U"BOX"},
        {"an inch mark read as a star", {"4", "8", "\""}, U"48*", U"48\""},
        {"an inch mark read as a foot mark", {"1", "2", "\""}, U"12'", U"12\""},
        {"a foot mark stays", {"4", "8", "'"}, U"48'", U"48'"},
        {"a star stays", {"1", "2", "*"}, U"12*", U"12*"},
    };
    for (const char* font : families)
        for (double size : {12.0, 24.0})
            for (bool italic : {false, true})
                for (const auto& c : cases) {
                    SCOPED_TRACE(std::string(font) + " " + std::to_string(int(size)) +
                                 (italic ? " italic " : " ") + c.name);
                    auto text =
                        settled_text(letter_glyphs(font, c.glyphs, c.read, size, false, italic));
                    EXPECT_TRUE(text == c.settled) << std::string(text.begin(), text.end());
                }
}

TEST(MeasureGlyphs, TellsAnXRunIntoARuleItStandsOnByItsTop) {
    // A size lettered on a dimension line: the rule runs along the glyphs' feet and joins them
    // into one piece with it, so no glyph's own piece can be measured; the x's top still stands
    // clearly lower than the figures' tops where it is small, and as high where it is a capital.
    struct Case {
        const char* name;
        std::vector<std::string> glyphs;
        std::u32string read;
        std::u32string settled;
    } cases[] = {
        {"a small x read as a capital", {"3", "x", "7"}, U"3X7", U"3x7"},
        {"a small x between measures", {"0", "\"", "x", "7"}, U"0\"X7", U"0\"x7"},
        {"a capital stays", {"3", "X", "7"}, U"3X7", U"3X7"},
        {"a capital read small", {"3", "X", "7"}, U"3x7", U"3X7"},
    };
    // At 12 px a capital's pointed top stands a pixel, a sixth of its height, below the
    // figures' flat tops: the rule is for lettering from 16 px.
    for (const char* font : families)
        for (double size : {16.0, 24.0})
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(font) + " " + std::to_string(int(size)) + " " + c.name);
                auto l = letter_glyphs(font, c.glyphs, c.read, size);
                // The rule, as thick as a heavy stroke, along the glyphs' feet.
                int foot = 48, low = 0;
                for (const auto& ch : l.chars)
                    if (ch.ch != U'"') {
                        foot = std::min(foot, ch.ink_bottom);
                        low = std::max(low, ch.ink_bottom);
                    }
                ASSERT_GT(foot, 0);
                cv::rectangle(l.crop, cv::Rect(0, foot - 2, l.crop.cols, low - foot + 5),
                              cv::Scalar(0, 0, 0), cv::FILLED);
                for (auto& ch : l.chars) ch = CtcChar{ch.ch, ch.first, ch.last, ch.probability, {}};
                measure_glyphs(l.crop, l.chars, 8);
                for (const auto& ch : l.chars)
                    ASSERT_TRUE((ch.ch != U'x' && ch.ch != U'X') || ch.ink_top < 0);
                auto text = settled_text(l);
                EXPECT_TRUE(text == c.settled) << std::string(text.begin(), text.end());
            }
}

TEST(MeasureGlyphs, ReadsTheLongTicksOfHeavyStrokeLetteringAsAnInchMark) {
    // Heavy stroke lettering runs its figures together (here joined by a bar across their
    // middles), so their own pieces cannot be measured, and its ticks reach below the middle
    // of the figures: two ticks side by side read as a foot mark are the inch mark; a foot
    // mark read together with the hyphen after it is not.
    struct Case {
        const char* name;
        std::vector<std::string> glyphs;
        std::u32string read;  // one character per glyph
        bool joined;          // the last two glyphs read as one character
        std::u32string settled;
    } cases[] = {
        {"an inch mark read as a foot mark", {"4", "8", "\""}, U"48'", false, U"48\""},
        {"a foot mark stays", {"4", "8", "'"}, U"48'", false, U"48'"},
        {"a foot mark with its hyphen stays", {"4", "0", "'", "-"}, U"40''", true, U"40'"},
    };
    for (const char* font : {"Hershey Duplex", "Hershey Simplex"})
        for (double size : {30.0, 40.0})
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(font) + " " + std::to_string(int(size)) + " " + c.name);
                auto l = letter_glyphs(font, c.glyphs, c.read, size, true);
                const int middle = (l.chars[0].ink_top + l.chars[0].ink_bottom) / 2;
                ASSERT_GT(middle, 0);
                const int x0 = int(float(l.chars[0].first) * 8 + 4);
                const int x1 = int(float(l.chars[1].first) * 8 + 4);
                cv::rectangle(l.crop, cv::Rect(x0, middle - 1, x1 - x0, 3), cv::Scalar(0, 0, 0),
                              cv::FILLED);
                if (c.joined) {
                    l.chars[2].last = l.chars[3].last;
                    l.chars.pop_back();
                }
                for (auto& ch : l.chars) ch = CtcChar{ch.ch, ch.first, ch.last, ch.probability, {}};
                measure_glyphs(l.crop, l.chars, 8);
                ASSERT_LT(l.chars[0].ink_top, 0);
                auto settled = settled_text(l);
                EXPECT_TRUE(settled == c.settled) << std::string(settled.begin(), settled.end());
            }
}

TEST(MeasureGlyphs, ReadsAnEqualsSignOfOneBarBetweenFeetAndInchesAsTheHyphen) {
    struct Case {
        const char* name;
        std::vector<std::string> glyphs;
        std::u32string read;
        std::u32string settled;
    } cases[] = {
        {"a hyphen read as an equals sign", {"3", "'", "-", "0", "\""}, U"3'=0\"", U"3'-0\""},
        {"an equals sign stays", {"3", "'", "=", "0", "\""}, U"3'=0\"", U"3'=0\""},
        {"a scale's equals sign after an inch mark stays", {"1", "\"", "-", "2", "0"}, U"1\"=20",
         U"1\"=20"},
    };
    for (const char* font : families)
        for (double size : {16.0, 24.0})
            for (bool bold : {false, true})
                for (const auto& c : cases) {
                    SCOPED_TRACE(std::string(font) + " " + std::to_string(int(size)) +
                                 (bold ? " bold " : " ") + c.name);
                    auto text = settled_text(letter_glyphs(font, c.glyphs, c.read, size, bold));
                    EXPECT_TRUE(text == c.settled) << std::string(text.begin(), text.end());
                }
}

TEST(MeasureGlyphs, RaisesASmallLetterInAWordOfCapitalsByItsGlyphsHeight) {
    // Letters whose small form is the capital drawn smaller, read small in a word of capitals;
    // `ends` lists the characters after which a word ends.
    struct Case {
        const char* name;
        std::vector<std::string> glyphs;
        std::u32string read;
        std::vector<std::size_t> ends;
        std::u32string settled;
    } cases[] = {
        {"an abbreviation after a measure", {"2", "4", "O", ".", "C", "."}, U"24o.c.", {1, 5},
         U"24O.C."},
        {"one letter of an abbreviation", {"E", ".", "W", "."}, U"E.w.", {3}, U"E.W."},
        {"a capital word", {"A", "B", "S"}, U"ABs", {2}, U"ABS"},
        {"a small letter drawn small stays", {"A", "B", "s"}, U"ABs", {2}, U"ABs"},
        {"a word in small letters stays", {"N", "o", "t", "e", "s"}, U"Notes", {4}, U"Notes"},
        {"a word with digits stays", {"A", "4", "0", "0"}, U"A4o0", {3}, U"A4o0"},
        {"a small word after a capital stays", {"D", "o"}, U"Do", {1}, U"Do"},
        {"a word of capitals read small on a line of capitals", {"3", "T", "I", "E", "S", "8"},
         U"3ties8", {0, 4, 5}, U"3TIES8"},
        {"a word drawn small on a line of figures stays", {"3", "t", "i", "e", "s", "8"},
         U"3ties8", {0, 4, 5}, U"3ties8"},
        {"a word of capitals read small beside a word in small letters stays",
         {"3", "T", "I", "E", "S", "a", "n", "d", "8"}, U"3tiesand8", {0, 4, 7, 8}, U"3tiesand8"},
    };
    // At 12 px the narrow face's thin strokes part a W into pieces: those are not measured.
    for (const char* font : families)
        for (double size : {16.0, 24.0})
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(font) + " " + std::to_string(int(size)) + " " + c.name);
                auto l = letter_glyphs(font, c.glyphs, c.read, size);
                std::vector<bool> word_end(l.chars.size(), false);
                for (std::size_t e : c.ends) word_end[e] = true;
                auto settled = settle_look_alikes(l.chars, word_end, 0.05f);
                std::u32string text(settled.begin(), settled.end());
                EXPECT_TRUE(text == c.settled) << std::string(text.begin(), text.end());
            }
}

TEST(MeasureGlyphs, TellsTheDiameterSignFromRoundLettersAndZeros) {
    // The stroke fonts letter ASCII only. Slanted faces put the bowl's ink into the corners
    // that the diameter sign's stroke reaches: there a small sign may be missed, but no letter
    // or zero may be taken for one.
    for (const char* font : families) {
        if (std::string(font).starts_with("Hershey")) continue;
        for (double size : {12.0, 24.0})
            for (int face = 0; face < 4; ++face) {
                const bool bold = face & 1, italic = face & 2;
                SCOPED_TRACE(std::string(font) + " " + std::to_string(int(size)) +
                             (bold ? " bold" : "") + (italic ? " italic" : ""));
                // A pipe's size: the line's other glyphs show its slant.
                const std::vector<std::string> pipe{"6", "\"", "P", "I", "P", "E"};
                std::vector<std::string> glyphs{"\u00D8"};
                glyphs.insert(glyphs.end(), pipe.begin(), pipe.end());
                auto diameter = letter_glyphs(font, glyphs, U"06\"PIPE", size, bold, italic);
                if (!italic) {
                    EXPECT_TRUE(diameter.chars[0].crossed);
                    EXPECT_TRUE(settled_text(diameter) == U"\u00D86\"PIPE");
                }
                for (const char* round : {"0", "O", "o", "Q", "@"}) {
                    SCOPED_TRACE(round);
                    glyphs[0] = round;
                    auto letter = letter_glyphs(font, glyphs, U"06\"PIPE", size, bold, italic);
                    EXPECT_FALSE(letter.chars[0].crossed);
                }
            }
    }
}

TEST(MeasureGlyphs, ReadsTheAtSignOfASpacingByItsGlyphAndItsPlace) {
    // What stands between a bar size and its spacing, or at the start of a spacing's label,
    // read as `read`; words end at `ends`. Some cases are checked on upright faces only (a
    // slanted at sign's small a leans into its ring, and a slanted diameter sign's stroke
    // into the corners a bowl reaches), and some on outline faces only: the stroke fonts
    // letter ASCII, and draw their at sign as a disc or a ring.
    struct Case {
        const char* name;
        std::vector<std::string> glyphs;
        std::u32string read;
        std::vector<std::size_t> ends;
        bool at;  // whether the glyph read as round becomes the at sign
        bool upright_only, outline_only;
    } cases[] = {
        {"an at sign read as a zero", {"#", "4", "@", "1", "2", "\""}, U"#4012\"", {1, 2, 5}, true,
         false, false},
        {"an at sign read as a letter O", {"#", "4", "@", "1", "2", "\""}, U"#4O12\"", {1, 2, 5},
         true, false, false},
        {"an at sign read as a disc", {"#", "4", "@", "1", "2", "\""}, U"#4\u25CF12\"", {1, 2, 5},
         true, false, false},
        {"an at sign opening the label, by its glyph alone", {"@", "2", "4", "\""}, U"024\"",
         {0, 3}, true, true, true},
        {"a zero", {"#", "4", "0", "1", "2", "\""}, U"#4012\"", {1, 2, 5}, false, false, false},
        {"a diameter sign read as a zero", {"#", "4", "\u00D8", "1", "2", "\""}, U"#4012\"",
         {1, 2, 5}, false, true, true},
        {"a zero opening a label", {"0", "2", "4", "\""}, U"024\"", {0, 3}, false, false, false},
        {"a letter O before a word", {"#", "4", "O", "A", "B"}, U"#4OAB", {1, 2, 4}, false, false,
         false},
    };
    for (const char* font : families)
        for (double size : {12.0, 24.0})
            for (int face = 0; face < 4; ++face) {
                const bool bold = face & 1, italic = face & 2;
                for (const auto& c : cases) {
                    // A monospaced face squeezes its at sign into a narrow cell, where bold or
                    // slanted strokes fill the ring: there it may be missed.
                    const bool squeezed =
                        std::string(font).ends_with("Mono") && (bold || italic);
                    if ((c.upright_only && italic) ||
                        (c.outline_only && std::string(font).starts_with("Hershey")) ||
                        (c.at && squeezed))
                        continue;
                    SCOPED_TRACE(std::string(font) + " " + std::to_string(int(size)) +
                                 (bold ? " bold " : " ") + (italic ? "italic " : "") + c.name);
                    auto l = letter_glyphs(font, c.glyphs, c.read, size, bold, italic);
                    std::vector<bool> word_end(l.chars.size(), false);
                    for (std::size_t e : c.ends) word_end[e] = true;
                    auto settled = settle_look_alikes(l.chars, word_end, 0.05f);
                    std::u32string text(settled.begin(), settled.end());
                    EXPECT_EQ(text.find(U'@') != std::u32string::npos, c.at)
                        << std::string(text.begin(), text.end());
                }
            }
}

TEST(SettleLookAlikes, ReadsALoneZeroBeforeASizeAtTheStartOfALabelAsTheDiameterSign) {
    // The diameter sign read as a zero where a label or a numbered note opens with it before a
    // size in inches; in small, blurred or monospaced lettering its stroke often does not
    // show, lettered here as a plain zero or letter O.
    struct Case {
        const char* name;
        std::vector<std::string> glyphs;
        std::u32string read;
        std::vector<std::size_t> ends;
        std::u32string settled;
    } cases[] = {
        {"opening a label", {"0", "6", "\"", "P"}, U"06\"P", {0, 2, 3}, U"\u00D86\"P"},
        {"read as a letter O", {"O", "6", "\""}, U"O6\"", {0, 2}, U"\u00D86\""},
        {"after a note's number", {"2", "1", ".", "0", "3", "/", "4", "\""}, U"21.03/4\"",
         {2, 3, 7}, U"21.\u00D83/4\""},
        {"a zero before a number without an inch mark stays", {"0", "1", "2"}, U"012", {0, 2},
         U"012"},
        {"a zero before a percentage stays", {"0", "5", "%"}, U"05%", {0, 2}, U"05%"},
        {"a zero after a word stays", {"A", "0", "6", "\""}, U"A06\"", {0, 1, 3}, U"A06\""},
        {"a zero inside a number stays", {"1", "0", "6", "\""}, U"106\"", {0, 1, 3}, U"106\""},
    };
    for (const char* font : families)
        for (double size : {12.0, 24.0})
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(font) + " " + std::to_string(int(size)) + " " + c.name);
                auto l = letter_glyphs(font, c.glyphs, c.read, size);
                std::vector<bool> word_end(l.chars.size(), false);
                for (std::size_t e : c.ends) word_end[e] = true;
                auto settled = settle_look_alikes(l.chars, word_end, 0.05f);
                std::u32string text(settled.begin(), settled.end());
                EXPECT_TRUE(text == c.settled) << std::string(text.begin(), text.end());
            }
}

TEST(MeasureGlyphs, LeavesGlyphsThatTouchUnmeasuredAndRulesOut) {
    cv::Mat crop(48, 80, CV_8UC3, cv::Scalar(250, 250, 250));
    crop(cv::Rect(10, 10, 6, 28)).setTo(cv::Scalar(0, 0, 0));   // a stem, alone
    crop(cv::Rect(30, 10, 30, 28)).setTo(cv::Scalar(0, 0, 0));  // two glyphs run together
    crop.row(44).setTo(cv::Scalar(0, 0, 0));                    // a rule along the line
    std::vector<CtcChar> chars{{U'1', 1, 1, 0.9f, {}}, {U'2', 4, 4, 0.9f, {}},
                               {U'3', 6, 6, 0.9f, {}}};
    measure_glyphs(crop, chars, 8);
    EXPECT_EQ(chars[0].ink_top, 10);
    EXPECT_EQ(chars[0].ink_bottom, 37) << "the rule is no part of the glyph";
    EXPECT_EQ(chars[1].ink_top, -1);
    EXPECT_EQ(chars[2].ink_top, -1);
}

TEST(ExtendAlongInk, GrowsATurnedLineOverTheInkThatContinuesIt) {
    // A turned label, 10 wide, as glyph blobs down x = 50..60: the detector saw only the
    // middle ones (y 100..140). Above: blobs 5 apart, then a 30 gap, then a stray blob.
    // Below: blobs 6 apart, then a rule across the strip, then more ink beyond a wide gap.
    cv::Mat ink = cv::Mat::zeros(300, 120, CV_8U);
    for (int y : {60, 75, 90, 100, 115, 130, 146, 162}) ink(cv::Rect(52, y, 6, 10)).setTo(255);
    ink(cv::Rect(52, 20, 6, 8)).setTo(255);    // 32 above the chain: another label
    ink(cv::Rect(0, 180, 120, 2)).setTo(255);  // a rule across
    ink(cv::Rect(52, 200, 6, 10)).setTo(255);  // beyond the rule and the gap after it
    cv::RotatedRect detected({55, 120}, {10, 40}, 0);
    auto grown = extend_along_ink(ink, detected, RecognizeParams{});
    auto b = grown.boundingRect2f();
    EXPECT_NEAR(b.y, 60, 1.5);
    EXPECT_NEAR(b.y + b.height, 172, 1.5);
    EXPECT_NEAR(b.x, 50, 1.5);
    EXPECT_NEAR(b.width, 10, 1.5);
    // A table's column: a short word's region, 10 wide and 14 high, and the next cell 8
    // below with a rule across the strip between them. The cell lies within reach, but the
    // rule ends the growth of so short a line; a long turned label grows past it.
    cv::Mat table = cv::Mat::zeros(300, 120, CV_8U);
    table(cv::Rect(52, 126, 6, 14)).setTo(255);
    table(cv::Rect(0, 144, 120, 1)).setTo(255);
    table(cv::Rect(52, 148, 6, 10)).setTo(255);
    cv::RotatedRect word({55, 133}, {10, 14}, 0);
    auto cell = extend_along_ink(table, word, RecognizeParams{}).boundingRect2f();
    EXPECT_NEAR(cell.y + cell.height, 140, 1.5);
    table(cv::Rect(52, 100, 6, 26)).setTo(255);
    auto label = extend_along_ink(table, detected, RecognizeParams{}).boundingRect2f();
    EXPECT_NEAR(label.y + label.height, 158, 1.5);
    // The same cell with the detector's box taking in the rule beneath the word: the line
    // does not grow past it into the next cell either.
    cv::RotatedRect boxed({55, 135}, {10, 18}, 0);  // rows 126..144, the rule at 144
    auto ruled = extend_along_ink(table, boxed, RecognizeParams{}).boundingRect2f();
    EXPECT_NEAR(ruled.y + ruled.height, 144, 1.5);
    // A line with no ink beyond its ends stays as it is.
    cv::Mat blank = cv::Mat::zeros(300, 120, CV_8U);
    auto same = extend_along_ink(blank, detected, RecognizeParams{}).boundingRect2f();
    EXPECT_NEAR(same.y, 100, 0.5);
    EXPECT_NEAR(same.height, 40, 0.5);
}

TEST(ExtendAlongInk, StopsShortOfATagBubblesRing) {
    // A turned label, 10 wide, as glyph blobs down x = 50..60 (y 60..130); 4 below its end a
    // tag bubble: a ring of radius 20 around (55, 155), its lettering inside.
    cv::Mat ink = cv::Mat::zeros(300, 120, CV_8U);
    for (int y : {60, 75, 90, 105, 120}) ink(cv::Rect(52, y, 6, 10)).setTo(255);
    cv::circle(ink, {55, 155}, 20, 255, 2);
    ink(cv::Rect(51, 148, 8, 14)).setTo(255);
    const cv::Rect2f lettering(47, 144, 16, 22);
    // The ring: out from the lettering to its inner and outer edges each way.
    const BubbleRing found = bubble_extent(ink, lettering);
    const cv::Rect2f ring = found.outside;
    EXPECT_NEAR(ring.x, 34, 1.5);
    EXPECT_NEAR(ring.y, 134, 1.5);
    EXPECT_NEAR(ring.x + ring.width, 76, 1.5);
    EXPECT_NEAR(ring.y + ring.height, 176, 1.5);
    EXPECT_NEAR(found.inside.x, 36, 1.5);
    EXPECT_NEAR(found.inside.y + found.inside.height, 174, 1.5);
    // Without a ring around it, a box is its own extent.
    const cv::Mat paper = cv::Mat::zeros(300, 120, CV_8U);
    const cv::Rect2f alone = bubble_extent(paper, lettering).outside;
    EXPECT_NEAR(alone.y, lettering.y, 0.5);
    EXPECT_NEAR(alone.height, lettering.height, 0.5);
    // The label grows over its own letters and stops short of the ring, whose arcs would
    // read as brackets; without the bubble it grows on over the ring's arc.
    const cv::RotatedRect detected({55, 100}, {10, 40}, 0);
    const std::vector<cv::Rect2f> bubbles{ring};
    const auto grown = extend_along_ink(ink, detected, RecognizeParams{}, bubbles).boundingRect2f();
    EXPECT_NEAR(grown.y, 60, 1.5);
    EXPECT_NEAR(grown.y + grown.height, 130, 1.5);
    const auto over = extend_along_ink(ink, detected, RecognizeParams{}).boundingRect2f();
    EXPECT_GE(over.y + over.height, 135);
    // A bubble elsewhere does not stop it.
    const std::vector<cv::Rect2f> aside{{80, 134, 30, 42}};
    const auto free = extend_along_ink(ink, detected, RecognizeParams{}, aside).boundingRect2f();
    EXPECT_NEAR(free.y + free.height, over.y + over.height, 0.5);
}

TEST(TrimTagReading, DropsTheRingsArcReadAsABracketAndASpeckBeforeTheNumber) {
    // A ring of radius 30 around (50, 50) and a 1 inside it; and the same with brackets
    // lettered inside the ring, either side of the 1.
    cv::Mat ink = cv::Mat::zeros(100, 100, CV_8U);
    cv::circle(ink, {50, 50}, 30, 255, 2);
    ink(cv::Rect(48, 42, 4, 16)).setTo(255);
    cv::Mat bracketed = ink.clone();
    bracketed(cv::Rect(36, 42, 3, 16)).setTo(255);
    bracketed(cv::Rect(61, 42, 3, 16)).setTo(255);
    cv::Mat specked = ink.clone();
    specked(cv::Rect(64, 44, 2, 2)).setTo(255);
    specked(cv::Rect(70, 55, 1, 1)).setTo(255);
    const BubbleRing ring = bubble_extent(ink, {38, 40, 24, 20});
    struct Glyph {
        char32_t ch;
        float x0, x1;  // its box across the line, rows 40 to 60
    };
    struct Case {
        const char* name;
        const cv::Mat* ink;
        std::vector<Glyph> glyphs;
        std::u32string text;
    } cases[] = {
        {"a closing bracket on the ring's right arc", &ink, {{U'1', 46, 53}, {U')', 72, 81}}, U"1"},
        {"an opening one on its left arc, with the space after it",
         &ink,
         {{U'(', 19, 28}, {U' ', 28, 46}, {U'1', 46, 53}},
         U"1"},
        {"one on either arc", &ink, {{U'[', 19, 28}, {U'1', 46, 53}, {U']', 72, 81}}, U"1"},
        {"brackets lettered inside the ring stay",
         &bracketed,
         {{U'(', 35, 40}, {U'1', 46, 53}, {U')', 60, 65}},
         U"(1)"},
        {"a bracket read alone stays", &ink, {{U')', 72, 81}}, U")"},
        {"a letter on the arc stays", &ink, {{U'1', 46, 53}, {U'D', 72, 81}}, U"1D"},
        {"a speck read as a stop before the number", &ink, {{U'.', 40, 42}, {U'1', 46, 53}}, U"1"},
        {"and as a colon, with a space",
         &ink,
         {{U':', 40, 42}, {U' ', 42, 46}, {U'1', 46, 53}},
         U"1"},
        {"a stop alone stays", &ink, {{U'.', 40, 42}}, U"."},
        {"a stop after the number stays", &ink, {{U'1', 46, 53}, {U'.', 55, 57}}, U"1."},
        {"specks of dirt inside the ring do not make the arc a bracket",
         &specked,
         {{U'1', 46, 53}, {U')', 62, 81}},
         U"1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecognizedLine line;
        for (const auto& g : c.glyphs)
            line.push_back(
                {g.ch, Quad{Point{g.x0, 40}, Point{g.x1, 40}, Point{g.x1, 60}, Point{g.x0, 60}}});
        trim_tag_reading(line, *c.ink, ring);
        EXPECT_EQ(text_of(line), c.text);
    }
}

// An axis-aligned rectangle from its corners, as the line stage's boxes are.
cv::RotatedRect box_rect(float x0, float y0, float x1, float y1) {
    return cv::RotatedRect({(x0 + x1) / 2, (y0 + y1) / 2}, {x1 - x0, y1 - y0}, 0);
}

TEST(MergeTurnedPieces, TakesInTheUprightPiecesATurnedLabelGrewOver) {
    // A turned label grown down x = 100..120 from y = 100 to 300 (the detector saw it long and
    // thin), and a second line beside or inside it.
    struct Case {
        const char* name;
        cv::RotatedRect other;
        bool was_turned;  // the grown line was long before it grew
        bool tagged;      // the other line is a tag bubble's lettering
        bool taken;
    } cases[] = {
        {"its first letter, boxed apart", box_rect(99, 96, 121, 114), true, false, true},
        {"a letter half inside its end", box_rect(100, 290, 120, 310), true, false, true},
        {"a tall piece of it", box_rect(102, 180, 118, 240), false, false, true},
        {"a letter mostly beyond its end", box_rect(100, 294, 120, 314), true, false, false},
        {"a long upright label across it", box_rect(60, 150, 160, 170), true, false, false},
        {"a bubble's letter inside it", box_rect(99, 96, 121, 114), true, true, false},
        {"a letter inside a short cell that grew down its column", box_rect(99, 96, 121, 114),
         false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::optional<cv::RotatedRect>> rects{box_rect(100, 100, 120, 300), c.other};
        merge_turned_pieces(rects, {c.was_turned, false}, {false, c.tagged}, RecognizeParams{});
        ASSERT_TRUE(rects[0].has_value());
        EXPECT_EQ(!rects[1].has_value(), c.taken);
        const cv::Rect2f grown = rects[0]->boundingRect2f(), other = c.other.boundingRect2f();
        if (c.taken) {
            EXPECT_LE(grown.y, std::min(100.0f, other.y) + 0.5f);
            EXPECT_GE(grown.br().y, std::max(300.0f, other.br().y) - 0.5f);
        } else {
            EXPECT_NEAR(grown.y, 100, 0.5);
            EXPECT_NEAR(grown.br().y, 300, 0.5);
        }
    }
}

TEST(StackedPieces, FindsATurnedLabelBoxedLetterByLetterAndNotATablesCells) {
    // Near-square boxes down one strip, as the detector gives the letters of small turned
    // lettering, and the same boxes varied in one way each.
    struct Case {
        const char* name;
        std::vector<cv::Rect2f> boxes;
        bool rules;  // rules across the strip between the boxes, as between a table's rows
        std::vector<std::vector<std::size_t>> columns;
    } cases[] = {
        {"three letters 4 apart",
         {{100, 100, 20, 18}, {101, 122, 19, 20}, {100, 146, 20, 17}},
         false,
         {{0, 1, 2}}},
        {"two overlapping letters", {{100, 100, 20, 18}, {100, 112, 20, 18}}, false, {{0, 1}}},
        {"the same boxes as cells between a table's rules",
         {{100, 100, 20, 18}, {101, 122, 19, 20}, {100, 146, 20, 17}},
         true,
         {}},
        {"a gap wider than a letter's", {{100, 100, 20, 18}, {100, 136, 20, 18}}, false, {}},
        {"set apart sideways", {{100, 100, 20, 18}, {108, 122, 20, 18}}, false, {}},
        {"a box twice as wide", {{100, 100, 20, 18}, {90, 122, 40, 20}}, false, {}},
        {"long upright words", {{100, 100, 60, 18}, {100, 122, 60, 18}}, false, {}},
        {"one letter alone", {{100, 100, 20, 18}}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat ink = cv::Mat::zeros(300, 300, CV_8U);
        std::vector<std::optional<cv::RotatedRect>> rects;
        for (const auto& b : c.boxes) {
            ink(cv::Rect(int(b.x) + 3, int(b.y) + 3, int(b.width) - 6, int(b.height) - 6))
                .setTo(255);
            rects.push_back(box_rect(b.x, b.y, b.x + b.width, b.y + b.height));
        }
        if (c.rules)
            for (std::size_t k = 1; k < c.boxes.size(); ++k)
                ink.row(int(c.boxes[k].y) - 2).setTo(255);
        EXPECT_EQ(stacked_pieces(rects, ink, RecognizeParams{}), c.columns);
    }
}

TEST(ColumnStrip, StandsUprightDownTheColumnWhateverAngleItsPiecesWereBoxedAt) {
    // Letters of a turned label boxed one by one down x = 100..120: the detector turns such
    // near-square boxes at odd angles; the strip read along them must not lean with them.
    struct Case {
        const char* name;
        std::vector<cv::RotatedRect> pieces;
    } cases[] = {
        {"pieces boxed at odd angles",
         {cv::RotatedRect({110, 110}, {9.4f, 11.4f}, 90), cv::RotatedRect({110, 125}, {14.7f, 13.9f}, 33.7f),
          cv::RotatedRect({110, 140}, {11.4f, 12.5f}, 68.2f), cv::RotatedRect({111, 170}, {12.4f, 11.9f}, 38.7f)}},
        {"pieces set a little apart sideways",
         {box_rect(100, 100, 118, 118), box_rect(103, 121, 121, 139), box_rect(100, 142, 119, 160)}},
        {"upright boxes", {box_rect(100, 100, 120, 118), box_rect(100, 122, 120, 140)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::optional<cv::RotatedRect>> rects(c.pieces.begin(), c.pieces.end());
        rects.insert(rects.begin() + 1, std::nullopt);  // a line merged away stands between
        std::vector<std::size_t> column(rects.size());
        std::iota(column.begin(), column.end(), 0);
        const cv::RotatedRect strip = column_strip(rects, column);
        const TextFrame along = long_frame(strip);
        EXPECT_NEAR(along.along.x, 0, 1e-4);
        cv::Rect2f bounds;
        for (const auto& p : c.pieces)
            bounds = bounds.area() > 0 ? (bounds | p.boundingRect2f()) : p.boundingRect2f();
        const cv::Rect2f got = strip.boundingRect2f();
        EXPECT_NEAR(got.y, bounds.y, 0.5);
        EXPECT_NEAR(got.br().y, bounds.br().y, 0.5);
        EXPECT_NEAR(got.x, bounds.x, 0.5);
        EXPECT_NEAR(got.br().x, bounds.br().x, 0.5);
    }
}

TEST(PlanBatches, GroupsSimilarWidthsUpToTheBatchSize) {
    RecognizeParams params;
    params.max_batch = 2;
    params.batch_width_ratio = 1.2f;
    std::vector<int> widths{100, 30, 32, 110, 35, 36};
    auto batches = plan_batches(widths, params);
    EXPECT_EQ(batches, (std::vector<std::vector<std::size_t>>{{1, 2}, {4, 5}, {0, 3}}));
    EXPECT_TRUE(plan_batches({}, params).empty());
}

// Fake detection: text wherever the input is darker than mid grey.
class InkDetector final : public Network {
  public:
    std::vector<std::int64_t> input_shape() const override { return {1, 3, -1, -1}; }
    std::expected<Tensor, std::string> run(const Tensor& input) const override {
        Tensor out{{1, 1, input.shape[2], input.shape[3]}, {}};
        std::size_t plane = std::size_t(input.shape[2] * input.shape[3]);
        out.data.resize(plane);
        for (std::size_t i = 0; i < plane; ++i) out.data[i] = input.data[i] < 0 ? 1.0f : 0.0f;
        return out;
    }
};

// Fake recognition: every column whose middle row is dark reads as 'A', with a confidence
// that is higher when the crop's top half is darker than its bottom half, so that of two
// turns of a cut, the one with the ink at its top wins.
class InkReader final : public Network {
  public:
    explicit InkReader(std::int64_t height = 48) : height_(height) {}
    // The shape of every input it was given (runs come from several threads at once).
    mutable std::mutex mutex;
    mutable std::vector<std::vector<std::int64_t>> shapes;
    std::vector<std::int64_t> input_shape() const override { return {-1, 3, height_, -1}; }
    std::expected<Tensor, std::string> run(const Tensor& input) const override {
        {
            std::lock_guard lock(mutex);
            shapes.push_back(input.shape);
        }
        const std::int64_t n = input.shape[0], h = input.shape[2], w = input.shape[3];
        const std::int64_t columns = w / 8, classes = 7;
        Tensor out{{n, columns, classes},
                   std::vector<float>(std::size_t(n * columns * classes), 0.0f)};
        for (std::int64_t b = 0; b < n; ++b) {
            const float* plane = input.data.data() + b * 3 * h * w;
            double top = 0, bottom = 0;
            for (std::int64_t y = 0; y < h; ++y)
                for (std::int64_t x = 0; x < w; ++x) (y < h / 2 ? top : bottom) += plane[y * w + x];
            float p = top < bottom ? 0.95f : 0.6f;  // lower values are darker
            for (std::int64_t col = 0; col < columns; ++col) {
                bool ink = false;
                for (std::int64_t x = col * 8; x < col * 8 + 8; ++x)
                    ink = ink || plane[(h / 2) * w + x] < 0;
                float* row = out.data.data() + (b * columns + col) * classes;
                row[ink ? 1 : 0] = ink ? p : 1.0f;
            }
        }
        return out;
    }

  private:
    std::int64_t height_;
};

class FailingNetwork final : public Network {
  public:
    std::vector<std::int64_t> input_shape() const override { return {-1, 3, -1, -1}; }
    std::expected<Tensor, std::string> run(const Tensor&) const override {
        return std::unexpected(std::string("fake network failure"));
    }
};

RgbImage canvas_with(const std::vector<cv::Rect>& dark, int size = 256) {
    cv::Mat rgb(size, size, CV_8UC3, cv::Scalar(255, 255, 255));
    for (const auto& r : dark) cv::rectangle(rgb, r, cv::Scalar(0, 0, 0), cv::FILLED);
    RgbImage image{std::uint32_t(size), std::uint32_t(size), {}};
    image.pixels.assign(rgb.data, rgb.data + rgb.total() * 3);
    return image;
}

OcrEngine fake_engine(std::unique_ptr<Network> det, std::unique_ptr<Network> rec) {
    auto engine = OcrEngine::create(make_model(std::move(det)), make_model(std::move(rec)), "A");
    EXPECT_TRUE(engine.has_value());
    return std::move(*engine);
}

TEST(OcrEngineWithFakes, RunsTheStagesInOrder) {
    auto engine = fake_engine(std::make_unique<InkDetector>(), std::make_unique<InkReader>());
    // A horizontal bar, and below it a taller bar whose dark part is on its left.
    auto image = canvas_with({{40, 40, 120, 12}, {40, 120, 12, 100}, {52, 120, 6, 100}});
    auto input = engine.prepare_input(image);
    ASSERT_TRUE(input.has_value());
    auto words = engine.detect_words(*input);
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(words->size(), 2u);
    auto lines = engine.find_text_lines(*input, *words);
    ASSERT_EQ(lines.size(), 2u);
    auto recognized = engine.recognize_text(*input, lines);
    ASSERT_TRUE(recognized.has_value()) << recognized.error();
    ASSERT_EQ(recognized->size(), 2u);
    ASSERT_TRUE((*recognized)[0].has_value());
    ASSERT_TRUE((*recognized)[1].has_value());
    auto first = bounds_of(rotated_rect(*(*recognized)[0]));
    EXPECT_NEAR(first.y0, 40, 8);
    EXPECT_NEAR(first.y1, 52, 8);
    EXPECT_LT(first.x0, 60);
    EXPECT_GT(first.x1, 140);
    auto second = bounds_of(rotated_rect(*(*recognized)[1]));
    EXPECT_GT(second.y1 - second.y0, 80);
}

// Fake recognition of a turned label read both ways: with the crop's darker half on top (the
// label's right way) every inked column of its middle row reads 'A', less surely; the other
// way only the first one does, surely, as glyphs upside down often read.
class BothWaysReader final : public Network {
  public:
    std::vector<std::int64_t> input_shape() const override { return {-1, 3, 48, -1}; }
    std::expected<Tensor, std::string> run(const Tensor& input) const override {
        const std::int64_t n = input.shape[0], h = input.shape[2], w = input.shape[3];
        const std::int64_t columns = w / 8, classes = 7;
        Tensor out{{n, columns, classes},
                   std::vector<float>(std::size_t(n * columns * classes), 0.0f)};
        for (std::int64_t b = 0; b < n; ++b) {
            const float* plane = input.data.data() + b * 3 * h * w;
            double top = 0, bottom = 0;
            for (std::int64_t y = 0; y < h; ++y)
                for (std::int64_t x = 0; x < w; ++x) (y < h / 2 ? top : bottom) += plane[y * w + x];
            const bool right_way = top < bottom;  // lower values are darker
            bool read = false;
            for (std::int64_t col = 0; col < columns; ++col) {
                bool ink = false;
                for (std::int64_t x = col * 8; x < col * 8 + 8; ++x)
                    ink = ink || plane[(h / 2) * w + x] < 0;
                float* row = out.data.data() + (b * columns + col) * classes;
                const bool letter = ink && (right_way || !read);
                read = read || ink;
                if (letter)
                    row[1] = right_way ? 0.7f : 0.95f;
                else
                    row[0] = 1.0f;
            }
        }
        return out;
    }
};

TEST(OcrEngineWithFakes, KeepsTheTurnedDirectionThatReadsMoreOfTheLabel) {
    auto engine = fake_engine(std::make_unique<InkDetector>(), std::make_unique<BothWaysReader>());
    // A turned label: a dark spine down its left side and six glyphs beside it, 14 apart.
    std::vector<cv::Rect> dark{{40, 60, 6, 150}};
    for (int k = 0; k < 6; ++k) dark.push_back({46, 64 + 24 * k, 12, 10});
    auto input = engine.prepare_input(canvas_with(dark));
    ASSERT_TRUE(input.has_value());
    auto words = engine.detect_words(*input);
    ASSERT_TRUE(words.has_value());
    auto lines = engine.find_text_lines(*input, *words);
    ASSERT_EQ(lines.size(), 1u);
    auto recognized = engine.recognize_text(*input, lines);
    ASSERT_TRUE(recognized.has_value()) << recognized.error();
    ASSERT_TRUE((*recognized)[0].has_value());
    const std::u32string text = text_of(*(*recognized)[0]);
    EXPECT_EQ(std::count(text.begin(), text.end(), U'A'), 6) << "read " << text.size();
}

TEST(OcrEngineWithFakes, CutsLinesAtTheHeightTheRecognitionModelDeclares) {
    auto reader = std::make_unique<InkReader>(32);
    const InkReader& seen = *reader;
    auto engine = fake_engine(std::make_unique<InkDetector>(), std::move(reader));
    // Three labels of two lengths: the two alike share a batch, and so its padded width,
    // whether or not they run together.
    auto input = engine.prepare_input(
        canvas_with({{20, 20, 120, 12}, {20, 60, 124, 12}, {20, 100, 220, 12}}));
    auto words = engine.detect_words(*input);
    ASSERT_TRUE(words.has_value());
    auto lines = engine.find_text_lines(*input, *words);
    ASSERT_EQ(lines.size(), 3u);
    auto recognized = engine.recognize_text(*input, lines);
    ASSERT_TRUE(recognized.has_value()) << recognized.error();
    std::map<std::int64_t, std::int64_t> crops_by_width;
    for (const auto& shape : seen.shapes) {
        ASSERT_EQ(shape.size(), 4u);
        EXPECT_EQ(shape[1], 3);
        EXPECT_EQ(shape[2], 32);
        crops_by_width[shape[3]] += shape[0];
    }
    ASSERT_EQ(crops_by_width.size(), 2u);
    EXPECT_EQ(crops_by_width.begin()->second, 2);
    EXPECT_EQ(crops_by_width.rbegin()->second, 1);
    for (const auto& line : *recognized) EXPECT_TRUE(line.has_value());
}

TEST(OcrEngineWithFakes, ABlankImageGivesNoLines) {
    auto engine = fake_engine(std::make_unique<InkDetector>(), std::make_unique<InkReader>());
    auto input = engine.prepare_input(canvas_with({}));
    auto words = engine.detect_words(*input);
    ASSERT_TRUE(words.has_value());
    EXPECT_TRUE(words->empty());
    EXPECT_TRUE(engine.find_text_lines(*input, *words).empty());
    auto recognized = engine.recognize_text(*input, {});
    ASSERT_TRUE(recognized.has_value());
    EXPECT_TRUE(recognized->empty());
}

TEST(OcrEngineWithFakes, PassesNetworkFailuresOn) {
    auto image = canvas_with({{40, 40, 120, 12}});
    auto broken_detector =
        fake_engine(std::make_unique<FailingNetwork>(), std::make_unique<InkReader>());
    auto input = broken_detector.prepare_input(image);
    EXPECT_EQ(broken_detector.detect_words(*input).error(), "fake network failure");

    auto broken_reader =
        fake_engine(std::make_unique<InkDetector>(), std::make_unique<FailingNetwork>());
    input = broken_reader.prepare_input(image);
    auto words = broken_reader.detect_words(*input);
    ASSERT_TRUE(words.has_value());
    auto lines = broken_reader.find_text_lines(*input, *words);
    EXPECT_EQ(broken_reader.recognize_text(*input, lines).error(), "fake network failure");
}

// Fake recognition that reads, in every column whose middle row is dark, a letter named by
// the width the crop was padded to: a crop run at another width reads another letter.
class WidthReader final : public Network {
  public:
    std::vector<std::int64_t> input_shape() const override { return {-1, 3, 48, -1}; }
    std::expected<Tensor, std::string> run(const Tensor& input) const override {
        const std::int64_t n = input.shape[0], h = input.shape[2], w = input.shape[3];
        const std::int64_t columns = w / 8, classes = 5;
        const std::int64_t letter = 1 + (w / 8) % (classes - 1);
        Tensor out{{n, columns, classes},
                   std::vector<float>(std::size_t(n * columns * classes), 0.0f)};
        for (std::int64_t b = 0; b < n; ++b) {
            const float* plane = input.data.data() + b * 3 * h * w;
            for (std::int64_t col = 0; col < columns; ++col) {
                bool ink = false;
                for (std::int64_t x = col * 8; x < col * 8 + 8; ++x)
                    ink = ink || plane[(h / 2) * w + x] < 0;
                out.data[std::size_t((b * columns + col) * classes + (ink ? letter : 0))] = 0.9f;
            }
        }
        return out;
    }
};

TEST(RecognizeLines, ReadsEveryLineAlikeWhateverTheNumberOfRunsAtOnce) {
    // Labels of many lengths, so that batches hold several crops and some are cut in pieces;
    // and turned ones, read both ways.
    cv::Mat rgb(640, 640, CV_8UC3, cv::Scalar(255, 255, 255));
    std::vector<TextLine> lines;
    auto label = [&](cv::Rect r) {
        cv::rectangle(rgb, r, cv::Scalar(0, 0, 0), cv::FILLED);
        const float x0 = float(r.x), y0 = float(r.y), x1 = float(r.br().x), y1 = float(r.br().y);
        lines.push_back(TextLine{{WordRegion{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}, 1}}});
    };
    for (int i = 0; i < 30; ++i) label({10 + (i % 3) * 150, 10 + i * 20, 20 + (i * 37) % 130, 10});
    for (int i = 0; i < 6; ++i) label({500 + i * 20, 20 + i * 40, 10, 40 + i * 25});
    const cv::Mat ink = ink_mask(rgb);
    const std::u32string letters = U"ABCD";
    WidthReader network;
    auto read = [&](int workers) {
        RecognizeParams params;
        params.workers = workers;
        params.max_batch = 6;
        auto result = recognize_lines(rgb, ink, lines, network, letters, params);
        EXPECT_TRUE(result.has_value());
        std::vector<std::u32string> texts;
        for (const auto& line : *result) texts.push_back(line ? text_of(*line) : U"-");
        return texts;
    };
    const auto alone = read(1);
    EXPECT_EQ(std::count(alone.begin(), alone.end(), U"-"), 0);
    for (int workers : {2, 8}) {
        SCOPED_TRACE(workers);
        EXPECT_EQ(read(workers), alone);
    }
}

// Fake recognition that reads an A only where the glyph fills at least three quarters of the
// cut's height: a lone glyph in a roomy cut reads as nothing.
class FilledCutReader final : public Network {
  public:
    std::vector<std::int64_t> input_shape() const override { return {-1, 3, 48, -1}; }
    std::expected<Tensor, std::string> run(const Tensor& input) const override {
        const std::int64_t n = input.shape[0], h = input.shape[2], w = input.shape[3];
        const std::int64_t columns = w / 8, classes = 2;
        Tensor out{{n, columns, classes},
                   std::vector<float>(std::size_t(n * columns * classes), 0.0f)};
        for (std::int64_t b = 0; b < n; ++b) {
            const float* plane = input.data.data() + b * 3 * h * w;
            for (std::int64_t col = 0; col < columns; ++col) {
                std::int64_t dark = 0;
                for (std::int64_t y = 0; y < h; ++y) dark += plane[y * w + col * 8 + 4] < 0;
                out.data[std::size_t((b * columns + col) * classes + (4 * dark >= 3 * h))] = 0.9f;
            }
        }
        return out;
    }
};

TEST(RecognizeLines, ReadsATagsLetteringThatReadsAsNothingAgainFromACloserCut) {
    // A glyph 20 high, its region 28 high as a tag bubble's lettering is boxed.
    cv::Mat rgb(200, 200, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(rgb, cv::Rect(100, 100, 20, 20), cv::Scalar(0, 0, 0), cv::FILLED);
    const cv::Mat ink = ink_mask(rgb);
    FilledCutReader network;
    struct Case {
        const char* name;
        bool tag;
        float closer;
        std::u32string text;
    } cases[] = {
        {"a tag's lettering is read again, closer", true, 0.85f, U"A"},
        {"other lettering is not", false, 0.85f, U"-"},
        {"nor a tag's with the closer cut turned off", true, 0.0f, U"-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WordRegion region{{{{90, 96}, {130, 96}, {130, 124}, {90, 124}}}, 1, c.tag};
        const std::vector<TextLine> lines{TextLine{{region}}};
        RecognizeParams params;
        params.tag_closer_cut = c.closer;
        auto result = recognize_lines(rgb, ink, lines, network, U"A", params);
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->size(), 1u);
        EXPECT_EQ((*result)[0] ? text_of(*(*result)[0]) : U"-", c.text);
    }
}

// Fake recognition that reads classes 1, 2 and 3 in its first, third and fifth columns.
class FirstThreeClasses final : public Network {
  public:
    std::vector<std::int64_t> input_shape() const override { return {-1, 3, 48, -1}; }
    std::expected<Tensor, std::string> run(const Tensor& input) const override {
        const std::int64_t n = input.shape[0], columns = input.shape[3] / 8, classes = 4;
        Tensor out{{n, columns, classes},
                   std::vector<float>(std::size_t(n * columns * classes), 0.0f)};
        for (std::int64_t b = 0; b < n; ++b)
            for (std::int64_t col = 0; col < columns; ++col) {
                std::int64_t k = col % 2 == 0 && col < 6 ? col / 2 + 1 : 0;
                out.data[std::size_t((b * columns + col) * classes + k)] = 1.0f;
            }
        return out;
    }
};

TEST(OcrEngineWithFakes, TakesTheAlphabetAsCharactersAndFullwidthFormsAsAscii) {
    // Two bytes, three bytes (a fullwidth A) and four bytes per character.
    auto made = OcrEngine::create(make_model(std::make_unique<InkDetector>()),
                                  make_model(std::make_unique<FirstThreeClasses>()),
                                  "\u00C4\uFF21\U0001F600");
    ASSERT_TRUE(made.has_value());
    auto input = made->prepare_input(canvas_with({}));
    const std::vector<TextLine> lines{
        {{{Quad{Point{20, 20}, Point{120, 20}, Point{120, 40}, Point{20, 40}}, 1.0f}}}};
    auto recognized = made->recognize_text(*input, lines);
    ASSERT_TRUE(recognized.has_value()) << recognized.error();
    ASSERT_TRUE((*recognized)[0].has_value());
    EXPECT_EQ(text_of(*(*recognized)[0]), U"\u00C4A\U0001F600");
}

TEST(OcrEngineWithFakes, RefusesABadAlphabetOrModelsThatTakeNoImage) {
    class Flat final : public Network {
      public:
        std::vector<std::int64_t> input_shape() const override { return {1, 100}; }
        std::expected<Tensor, std::string> run(const Tensor&) const override { return Tensor{}; }
    };
    auto make = [](std::unique_ptr<Network> det, std::unique_ptr<Network> rec,
                   std::string alphabet) {
        return OcrEngine::create(make_model(std::move(det)), make_model(std::move(rec)),
                                 std::move(alphabet));
    };
    for (const char* bad : {"A\xff", "\xc1\x81", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                            "\xe2\x82", "A\x80"}) {
        SCOPED_TRACE(bad);  // stray byte, overlong forms, surrogate, above U+10FFFF, cut short
        EXPECT_EQ(make(std::make_unique<InkDetector>(), std::make_unique<InkReader>(), bad).error(),
                  "the alphabet is not valid UTF-8");
    }
    EXPECT_EQ(make(std::make_unique<Flat>(), std::make_unique<InkReader>(), "A").error(),
              "the detection model does not take an N x 3 x H x W image");
    EXPECT_EQ(make(std::make_unique<InkDetector>(), std::make_unique<Flat>(), "A").error(),
              "the recognition model does not take an N x 3 x H x W image");
}

TEST(RotatedRect, FitsTheSmallestRectangleAroundTheCharacterBoxes) {
    auto square = [](float x, float y) {
        return RecognizedChar{
            U'A', Quad{Point{x, y}, Point{x + 10, y}, Point{x + 10, y + 10}, Point{x, y + 10}}};
    };
    std::vector<RecognizedChar> chars{square(0, 0), square(30, 0), square(60, 0)};
    auto b = bounds_of(rotated_rect(chars));
    EXPECT_NEAR(b.x0, 0, 0.01);
    EXPECT_NEAR(b.x1, 70, 0.01);
    EXPECT_NEAR(b.y0, 0, 0.01);
    EXPECT_NEAR(b.y1, 10, 0.01);
    // Along a 45 degree diagonal the rectangle turns with the characters.
    std::vector<RecognizedChar> diagonal{square(0, 0), square(100, 100)};
    auto d = rotated_rect(diagonal);
    float side_a = std::hypot(d[1].x - d[0].x, d[1].y - d[0].y);
    float side_b = std::hypot(d[2].x - d[1].x, d[2].y - d[1].y);
    EXPECT_NEAR(std::min(side_a, side_b), 10 * std::sqrt(2.0f), 0.1);
    // No characters, no extent (and no exception from OpenCV).
    for (const auto& corner : rotated_rect({})) {
        EXPECT_EQ(corner.x, 0);
        EXPECT_EQ(corner.y, 0);
    }
}

// A network that answers every run with a fixed tensor, or throws.
class FixedNetwork final : public Network {
  public:
    FixedNetwork(std::vector<std::int64_t> shape, std::size_t size, bool throws = false)
        : shape_(std::move(shape)), size_(size), throws_(throws) {}
    std::vector<std::int64_t> input_shape() const override { return {-1, 3, -1, -1}; }
    std::expected<Tensor, std::string> run(const Tensor&) const override {
        if (throws_) throw std::runtime_error("thrown inside a run");
        return Tensor{shape_, std::vector<float>(size_, 0.0f)};
    }

  private:
    std::vector<std::int64_t> shape_;
    std::size_t size_;
    bool throws_;
};

TEST(OcrEngineWithFakes, RefusesNetworkOutputsOfTheWrongShape) {
    auto image = canvas_with({{40, 40, 120, 12}});
    // The image is 256 x 256, so the detector's map must be 1 x 1 x 256 x 256.
    const std::size_t map = 256 * 256;
    struct Case {
        const char* name;
        std::vector<std::int64_t> shape;
        std::size_t size;
    } detector_cases[] = {
        {"map of another size", {1, 1, 128, 256}, map / 2},
        {"two maps", {1, 2, 256, 256}, 2 * map},
        {"map without its batch dimension", {1, 256, 256}, map},
        {"data shorter than the shape", {1, 1, 256, 256}, map - 1},
    };
    for (const auto& c : detector_cases) {
        SCOPED_TRACE(c.name);
        auto engine = fake_engine(std::make_unique<FixedNetwork>(c.shape, c.size),
                                  std::make_unique<InkReader>());
        auto input = engine.prepare_input(image);
        ASSERT_TRUE(input.has_value());
        EXPECT_EQ(engine.detect_words(*input).error(), "detection output has an unexpected shape");
    }
    // One line is cut, so the reader must answer for a batch of one.
    const Case reader_cases[] = {
        {"another batch size", {2, 10, 7}, 140},
        {"no columns", {1, 0, 7}, 0},
        {"no batch dimension", {10, 7}, 70},
        {"data shorter than the shape", {1, 10, 7}, 69},
    };
    for (const auto& c : reader_cases) {
        SCOPED_TRACE(c.name);
        auto engine = fake_engine(std::make_unique<InkDetector>(),
                                  std::make_unique<FixedNetwork>(c.shape, c.size));
        auto input = engine.prepare_input(image);
        auto words = engine.detect_words(*input);
        ASSERT_TRUE(words.has_value());
        auto lines = engine.find_text_lines(*input, *words);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(engine.recognize_text(*input, lines).error(),
                  "recognition output has an unexpected shape");
    }
}

TEST(OcrEngineWithFakes, AnExceptionInsideAStageBecomesItsFailure) {
    auto image = canvas_with({{40, 40, 120, 12}});
    auto throwing_detector =
        fake_engine(std::make_unique<FixedNetwork>(std::vector<std::int64_t>{}, 0, true),
                    std::make_unique<InkReader>());
    auto input = throwing_detector.prepare_input(image);
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(throwing_detector.detect_words(*input).error(), "thrown inside a run");

    auto throwing_reader =
        fake_engine(std::make_unique<InkDetector>(),
                    std::make_unique<FixedNetwork>(std::vector<std::int64_t>{}, 0, true));
    input = throwing_reader.prepare_input(image);
    auto words = throwing_reader.detect_words(*input);
    ASSERT_TRUE(words.has_value());
    auto lines = throwing_reader.find_text_lines(*input, *words);
    EXPECT_EQ(throwing_reader.recognize_text(*input, lines).error(), "thrown inside a run");
}

// Fake recognition for one short tall region: its narrow upright cut reads as nothing but
// the space class, certainly; its wide turned cuts read one 'A', less certainly.
class SpacesWhenUpright final : public Network {
  public:
    std::vector<std::int64_t> input_shape() const override { return {-1, 3, 48, -1}; }
    std::expected<Tensor, std::string> run(const Tensor& input) const override {
        const std::int64_t n = input.shape[0], columns = input.shape[3] / 8, classes = 3;
        const bool upright = input.shape[3] < 48;
        Tensor out{{n, columns, classes},
                   std::vector<float>(std::size_t(n * columns * classes), 0.0f)};
        for (std::int64_t b = 0; b < n; ++b)
            for (std::int64_t col = 0; col < columns; ++col) {
                float* row = out.data.data() + (b * columns + col) * classes;
                if (upright)
                    row[2] = 1.0f;  // the space
                else if (col == columns / 2)
                    row[1] = 0.9f;  // 'A'
                else
                    row[0] = 1.0f;
            }
        return out;
    }
};

TEST(OcrEngineWithFakes, AReadingOfOnlySpacesDoesNotDisplaceOneThatReads) {
    auto made = OcrEngine::create(make_model(std::make_unique<InkDetector>()),
                                  make_model(std::make_unique<SpacesWhenUpright>()), "A ");
    ASSERT_TRUE(made.has_value());
    auto input = made->prepare_input(canvas_with({{100, 100, 20, 35}}));
    ASSERT_TRUE(input.has_value());
    // 20 wide and 35 high: short enough for upright characters to compete with the turns.
    const std::vector<TextLine> lines{
        {{{Quad{Point{100, 100}, Point{120, 100}, Point{120, 135}, Point{100, 135}}, 1.0f}}}};
    auto recognized = made->recognize_text(*input, lines);
    ASSERT_TRUE(recognized.has_value()) << recognized.error();
    ASSERT_EQ(recognized->size(), 1u);
    ASSERT_TRUE((*recognized)[0].has_value());
    EXPECT_EQ(text_of(*(*recognized)[0]), U"A");
}

RgbImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
    return RgbImage{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3, value)};
}

TEST(OcrEngineWithFakes, GetsThroughImagesOfOddSizes) {
    auto engine = fake_engine(std::make_unique<InkDetector>(), std::make_unique<InkReader>());
    struct Case {
        std::uint32_t w, h;
        std::uint8_t value;  // all dark: one region at the image's border; all white: none
    } cases[] = {{1, 1, 0}, {1, 1, 255}, {2, 2, 0}, {3, 7, 0}, {1, 5000, 0}, {7000, 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto input = engine.prepare_input(filled(c.w, c.h, c.value));
        ASSERT_TRUE(input.has_value()) << input.error();
        auto words = engine.detect_words(*input);
        ASSERT_TRUE(words.has_value()) << words.error();
        auto lines = engine.find_text_lines(*input, *words);
        auto recognized = engine.recognize_text(*input, lines);
        ASSERT_TRUE(recognized.has_value()) << recognized.error();
        EXPECT_EQ(recognized->size(), lines.size());
    }
}

TEST(OcrEngineWithFakes, BlankPaperSkipsDetection) {
    // A detector that would fail if it ran: paper without anything on it never reaches it,
    // nor does paper with only faint marks; lettering does.
    auto engine =
        fake_engine(std::make_unique<FixedNetwork>(std::vector<std::int64_t>{}, 0, true),
                    std::make_unique<InkReader>());
    for (std::uint8_t value : {std::uint8_t(255), std::uint8_t(0), std::uint8_t(200)}) {
        auto input = engine.prepare_input(filled(64, 48, value));
        ASSERT_TRUE(input.has_value());
        auto words = engine.detect_words(*input);
        ASSERT_TRUE(words.has_value()) << words.error();
        EXPECT_TRUE(words->empty());
    }
    RgbImage faint = filled(64, 48, 250);
    for (std::size_t i = 0; i < 300; i += 3) faint.pixels[i] = faint.pixels[i + 1] = 220;
    EXPECT_TRUE(engine.detect_words(*engine.prepare_input(faint)).has_value());
    auto input = engine.prepare_input(canvas_with({{40, 40, 120, 12}}));
    EXPECT_EQ(engine.detect_words(*input).error(), "thrown inside a run");
}

WordRegion region(float x0, float y0, float x1, float y1) {
    return {Quad{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}, 1.0f};
}

TEST(OcrEngineWithFakes, GetsThroughOddRegions) {
    // Regions as a caller may pass them: empty, degenerate, past the image, not numbers.
    auto engine = fake_engine(std::make_unique<InkDetector>(), std::make_unique<InkReader>());
    auto input = engine.prepare_input(canvas_with({{0, 0, 120, 12}, {250, 40, 6, 200}}));
    ASSERT_TRUE(input.has_value());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<WordRegion> cases[] = {
        {},
        {region(5, 5, 5, 5)},
        {region(0, 0, 120, 12)},
        {region(-50, -50, 300, 10)},
        {region(250, 0, 256, 256)},
        {region(0, 0, 1e5f, 0.5f)},
        {region(-1e9f, 0, 1e9f, 10)},
        {region(0, 0, 10, 1e9f)},
        {region(1e9f, 1e9f, 1e9f + 100, 1e9f + 20)},
        {region(0, 0, inf, 10)},
        {region(nan, 0, 10, 10)},
        {region(nan, nan, nan, nan)},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        auto lines = engine.find_text_lines(*input, cases[i]);
        lines.push_back(TextLine{});  // a line without regions reads as nothing
        auto recognized = engine.recognize_text(*input, lines);
        ASSERT_TRUE(recognized.has_value()) << recognized.error();
        ASSERT_EQ(recognized->size(), lines.size());
        EXPECT_FALSE(recognized->back().has_value());
    }
}

}  // namespace
