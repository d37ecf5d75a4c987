// Tests of joining words into a line, normalising its spacing, keeping lines and counting.
#include "lib/line_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ardel::ocr {
namespace {

// A word of the given text spanning x0..x1 and y0..y1.
OcrWord word(std::string text, float x0, float x1, float y0 = 0, float y1 = 10) {
    return OcrWord{std::move(text), OcrBox{x0, y0, x1, y1}};
}

struct JoinCase {
    const char* name;
    std::vector<OcrWord> words;
    float ratio;
    std::string expected;
};

class JoinWords : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinWords, JoinsAsExpected) {
    const JoinCase& c = GetParam();
    EXPECT_EQ(join_words(c.words, c.ratio), c.expected);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinWords,
    testing::Values(
        // Heights 10 and 20: m is the upper middle height, 20, so t = 0.25 * 20 = 5.
        JoinCase{"EvenCountTakesUpperMiddle",
                 {word("A", 0, 10, 0, 10), word("B", 15, 20, 0, 20)},
                 0.25f,
                 "AB"},
        JoinCase{"GapJustAboveThreshold",
                 {word("A", 0, 10, 0, 10), word("B", 15.5f, 20, 0, 20)},
                 0.25f,
                 "A B"},
        // Heights 4, 10, 30: m = 10, t = 2.5.
        JoinCase{"OddCountTakesMiddle",
                 {word("a", 0, 1, 0, 4), word("b", 3.6f, 4, 0, 10), word("c", 6.5f, 7, 0, 30)},
                 0.25f,
                 "a bc"},
        // A word turned upside down takes no part in m: heights {10, 20} give m = 20 and t = 5,
        // where counting it as 0 would give m = 10 and t = 2.5.
        JoinCase{"NegativeHeightIgnored",
                 {word("a", 0, 1, 30, 0), word("b", 4, 5, 0, 10), word("c", 10.5f, 11, 0, 20)},
                 0.25f,
                 "ab c"},
        JoinCase{"NaNHeightIgnored",
                 {word("a", 0, 1, 0, kNaN), word("b", 4, 5, 0, 10), word("c", 8, 9, 0, 20)},
                 0.25f,
                 "abc"},
        JoinCase{
            "OverlapNeverSpaced", {word("A", 0, 10, 0, 20), word("B", 8, 20, 0, 20)}, 0.25f, "AB"},
        // Default ratio with m = 25: t = 7.
        JoinCase{"DefaultRatioAtThreshold",
                 {word("A", 0, 10, 0, 25), word("B", 17, 20, 0, 25)},
                 0.28f,
                 "AB"},
        JoinCase{"DefaultRatioAboveThreshold",
                 {word("A", 0, 10, 0, 25), word("B", 17.01f, 20, 0, 25)},
                 0.28f,
                 "A B"},
        // The threshold is a 32-bit product: 0.28f * 24 rounds up to 6.72000027f, so a gap of
        // exactly that value is not greater and gets no space (in double it would get one).
        JoinCase{"ThresholdIsFloatProduct",
                 {word("A", -10, 0, 0, 24), word("B", 6.7200003f, 20, 0, 24)},
                 0.28f,
                 "AB"},
        // No positive height: t = 0, so any positive gap is a space and touching is not.
        JoinCase{"NoHeightZeroThreshold",
                 {word("A", 0, 10, 5, 5), word("B", 10, 12, 5, 5), word("C", 12.5f, 14, 5, 5)},
                 0.28f,
                 "AB C"},
        // Blank words add nothing and the next gap counts from the last word with text.
        JoinCase{"BlankWordSkipped",
                 {word("A", 0, 10, 0, 20), word(" \t", 10, 30, 0, 20), word("B", 12, 20, 0, 20)},
                 0.25f,
                 "AB"},
        JoinCase{"WordsTrimmed",
                 {word(" A\u00A0", 0, 10, 0, 20), word("\u2003B\n", 20, 30, 0, 20)},
                 0.25f,
                 "A B"},
        // Never re-sorted by position: the order given is the reading order.
        JoinCase{"OrderKept", {word("B", 20, 30, 0, 20), word("A", 0, 10, 0, 20)}, 0.25f, "BA"},
        // The joined text is normalised: the full stop between spaces becomes a middle dot.
        JoinCase{"Normalised",
                 {word("1", 0, 10, 0, 20), word(".", 20, 22, 0, 20), word("5", 30, 40, 0, 20)},
                 0.25f,
                 "1 \u00B7 5"},
        JoinCase{"EmptyList", {}, 0.28f, ""}),
    [](const testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    std::string input;
    std::string expected;
};

class NormalizeSpacing : public testing::TestWithParam<TextCase> {};

TEST_P(NormalizeSpacing, Normalises) {
    EXPECT_EQ(normalize_spacing(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeSpacing,
    testing::Values(TextCase{"MixedSpacingCollapses", "a\t  \u00A0b", "a b"},
                    TextCase{"LineFeedStays", "a\nb", "a\nb"},
                    TextCase{"ThinSpaceStays", "a\u2009b", "a\u2009b"},
                    TextCase{"ThinSpaceBesideSpacesNotMerged", "a \u2009 b", "a \u2009 b"},
                    TextCase{"NarrowNoBreakSpaceStays", "5\u202Fmm", "5\u202Fmm"},
                    TextCase{"OnlySpacingBecomesEmpty", " \t\u00A0 ", ""},
                    TextCase{"TrimsFullWhitespaceClass", "\u3000\n a b \u2028", "a b"},
                    TextCase{"SpacedFullStop", "1 . 5", "1 \u00B7 5"},
                    TextCase{"MatchesDoNotOverlap", "a . . b", "a \u00B7 . b"},
                    TextCase{"FullStopAtEndsStays", " . a . ", ". a ."},
                    TextCase{"SpacingAroundFullStopCollapsedFirst", "a\t.\u00A0\u00A0b",
                             "a \u00B7 b"},
                    TextCase{"UnspacedFullStopStays", "1.5 m", "1.5 m"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

struct KeepCase {
    const char* name;
    std::string text;
    float height;
    float min_height;
    bool kept;
};

class KeepLine : public testing::TestWithParam<KeepCase> {};

TEST_P(KeepLine, Decides) {
    const KeepCase& c = GetParam();
    EXPECT_EQ(keep_line(c.text, c.height, c.min_height), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepLine,
    testing::Values(KeepCase{"Empty", "", 10, 3, false},
                    KeepCase{"HalfLettersTinyLine", "a-", 0.5f, 3, true},
                    KeepCase{"ThirdLettersBelowMin", "a--", 2.9f, 3, false},
                    KeepCase{"ThirdLettersAtMin", "a--", 3, 3, true},
                    KeepCase{"SymbolsOnlyTall", "--- ***", 100, 3, false},
                    KeepCase{"ZeroHeight", "WALL", 0, 3, false},
                    KeepCase{"NegativeHeight", "WALL", -1, 3, false},
                    // Spaces are not visible characters: "a - -" has one letter among three.
                    KeepCase{"SpacesNotCounted", "a - -", 2, 3, false},
                    KeepCase{"SpacesNotCountedHalf", "a  -", 2, 3, true},
                    // A superscript two and a vulgar fraction are digits.
                    KeepCase{"SuperscriptAndFraction", "\u00B2\u00BD--", 1, 3, true},
                    KeepCase{"ThinSpacesNotVisible", "a\u2009\u2009-", 1, 3, true}),
    [](const testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

struct CountCase {
    const char* name;
    std::string text;
    std::uint64_t count;
};

class CountAlnum : public testing::TestWithParam<CountCase> {};

TEST_P(CountAlnum, Counts) { EXPECT_EQ(count_alnum(GetParam().text), GetParam().count); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CountAlnum,
    testing::Values(CountCase{"Empty", "", 0}, CountCase{"Ascii", "Room 101", 7},
                    CountCase{"SuperscriptTwo", "m\u00B2", 2},
                    CountCase{"VulgarFractions", "\u00BD\u2153", 2},
                    CountCase{"AccentedLetterOnce", "fa\u00E7ade", 6},
                    CountCase{"RomanNumeralAndArabicDigit", "\u2167\u0663", 2},
                    CountCase{"PunctuationSymbolsWhitespace", "-.,;:/()+=\u00B7\u00B0 \t\u00A0", 0},
                    CountCase{"GreekAndCjk", "\u03A3\u6C34", 2}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ardel::ocr
