// Words of a recognised line and the bounds of rotated rectangles.
#include "recognize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/line_text.h"

namespace ardel::ocr {
namespace {

using engine::Point;
using engine::RecognizedChar;

// A line of characters 10 px wide and 20 px high, side by side from x = 100, y = 50.
std::vector<RecognizedChar> line_of(std::u32string_view text) {
    std::vector<RecognizedChar> line;
    float x = 100;
    for (char32_t c : text) {
        line.push_back({c, {Point{x, 50}, Point{x + 10, 50}, Point{x + 10, 70}, Point{x, 70}}});
        x += 10;
    }
    return line;
}

void expect_box(const OcrBox& box, float x0, float y0, float x1, float y1) {
    EXPECT_NEAR(box.x0, x0, 0.01);
    EXPECT_NEAR(box.y0, y0, 0.01);
    EXPECT_NEAR(box.x1, x1, 0.01);
    EXPECT_NEAR(box.y1, y1, 0.01);
}

TEST(CollectWords, SplitsAtSpacesOnly) {
    struct Case {
        std::u32string_view line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {U"GRID  A-1", {"GRID", "A-1"}},
        {U" LEADING AND TRAILING ", {"LEADING", "AND", "TRAILING"}},
        {U"   ", {}},
        {U"", {}},
        {U"TAB\tAND\u00a0NBSP", {"TAB\tAND\u00a0NBSP"}},  // no other character separates
        {U"\u00c4RGER 12\u00bd", {"\u00c4RGER", "12\u00bd"}},
    };
    for (const auto& c : cases) {
        const auto line = line_of(c.line);
        const auto words = collect_words(line);
        std::vector<std::string> texts;
        for (const auto& word : words) texts.push_back(word.text);
        EXPECT_EQ(texts, c.words);
    }
}

TEST(CollectWords, BoxesBoundTheWordsCharacters) {
    const auto line = line_of(U"GRID  A-1");
    const auto words = collect_words(line);
    ASSERT_EQ(words.size(), 2u);
    expect_box(words[0].bbox, 100, 50, 140, 70);  // G R I D
    expect_box(words[1].bbox, 160, 50, 190, 70);  // A - 1 after two spaces
}

TEST(CollectWords, RotatedWordsGetTheBoundsOfTheirRectangle) {
    // Two characters on a 45-degree slant: the bounds are those of the tilted rectangle.
    std::vector<RecognizedChar> line;
    for (int i = 0; i < 2; ++i) {
        const float o = 10.0f * static_cast<float>(i);
        line.push_back(
            {U'A',
             {Point{o, o}, Point{o + 10, o + 10}, Point{o + 5, o + 15}, Point{o - 5, o + 5}}});
    }
    const auto words = collect_words(line);
    ASSERT_EQ(words.size(), 1u);
    expect_box(words[0].bbox, -5, 0, 20, 25);
}

// A line read from the bottom of the image upwards (lettering turned counter-clockwise):
// characters 10 px tall along the reading direction and 20 px wide across it.
std::vector<RecognizedChar> upward_line_of(std::u32string_view text) {
    std::vector<RecognizedChar> line;
    float y = 500;
    for (char32_t c : text) {
        line.push_back({c, {Point{50, y}, Point{50, y - 10}, Point{70, y - 10}, Point{70, y}}});
        y -= 10;
    }
    return line;
}

TEST(WordsInReadingFrame, KeepsTheSpacesOfLinesTurned90Degrees) {
    struct Case {
        std::vector<RecognizedChar> line;
        std::string text;
    };
    const Case cases[] = {
        {line_of(U"NORTH  WALL"), "NORTH WALL"},
        {line_of(U"GRID A-1"), "GRID A-1"},
        {upward_line_of(U"NORTH  WALL"), "NORTH WALL"},
        {upward_line_of(U"NORTH WALL"), "NORTH WALL"},
        {[] {
             auto line = upward_line_of(U"NORTH  WALL");
             std::reverse(line.begin(), line.end());  // read from the top downwards
             return line;
         }(),
         "LLAW HTRON"},
        {upward_line_of(U"X"), "X"},
    };
    for (const auto& c : cases) {
        const auto words = collect_words(c.line);
        EXPECT_EQ(join_words(words_in_reading_frame(words, c.line), 0.28f), c.text);
    }
}

TEST(WordsInReadingFrame, LeavesLinesAcrossTheImageAsTheyAre) {
    const auto line = line_of(U"GRID  A-1");
    const auto words = collect_words(line);
    const auto framed = words_in_reading_frame(words, line);
    ASSERT_EQ(framed.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(framed[i].bbox.x0, words[i].bbox.x0);
        EXPECT_EQ(framed[i].bbox.y1, words[i].bbox.y1);
    }
}

TEST(BoundsOf, LeavesOutCoordinatesThatAreNotNumbers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    expect_box(bounds_of({Point{1, 2}, Point{nan, 8}, Point{5, nan}, Point{-3, 4}}), -3, 2, 5, 8);
    const OcrBox none =
        bounds_of({Point{nan, nan}, Point{nan, nan}, Point{nan, nan}, Point{nan, nan}});
    EXPECT_EQ(none.x0, inf);
    EXPECT_EQ(none.y1, -inf);
}

}  // namespace
}  // namespace ardel::ocr
