// The report's JSON text, byte for byte: coordinates, string escapes and member order.
#include "report_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ardel::ocr {
namespace {

// Whole values keep a trailing ".0" in fixed notation. Non-finite values become null because JSON
// has no literal for NaN or infinity.
TEST(FormatCoordinate, WritesShortestRoundTripFloats) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        std::string_view text;
    };
    const Case cases[] = {
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},  // reads back as the same float
        {12.0f, "12.0"},
        {3.0f, "3.0"},
        {0.5f, "0.5"},
        {12.25f, "12.25"},
        {20.5f, "20.5"},
        {-7.5f, "-7.5"},
        {0.1f, "0.1"},  // not 0.10000000149011612
        {1.1f, "1.1"},
        {-41.333332f, "-41.333332"},
        {16777216.0f, "16777216.0"},
        {123456789.0f, "123456790.0"},  // the float is 123456792; fewer digits read back
        {1e-6f, "0.000001"},
        {1.5e-6f, "0.0000015"},
        {-2.5e-6f, "-0.0000025"},
        {1e12f, "1000000000000.0"},
        {9.999999e12f, "9999999000000.0"},
        // outside [1e-6, 1e13): exponent notation
        {1e-7f, "1e-7"},
        {-1.5e-7f, "-1.5e-7"},
        {9.999999e-7f, "9.999999e-7"},
        {1e13f, "1e13"},
        {-2.5e20f, "-2.5e20"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        // not finite
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    // Streaming c.value shows the input float when the text differs.
    for (const auto& c : cases) {
        EXPECT_EQ(format_coordinate(c.value), c.text) << c.value;
    }
}

TEST(FormatCoordinate, ReadsBackAsTheSameFloat) {
    // A walk over many magnitudes: every finite text must parse back to the identical float.
    for (float v = 1e-9f; v < 1e15f; v *= 1.37f) {
        // The neighbour toward zero is usually a float that needs many significant digits, which
        // stresses the shortest-round-trip choice more than the rounder v.
        for (float value : {v, -v, std::nextafter(v, 0.0f)}) {
            const std::string text = format_coordinate(value);
            // strtof parses both notations, so any text that loses precision shows up as a
            // mismatch.
            EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
        }
    }
}

TEST(AppendJsonString, EscapesExactlyTheFixedSet) {
    struct Case {
        std::string_view text;
        std::string_view json;
    };
    // The control-character case is built with an explicit length of 3 so the leading NUL byte is
    // part of the input. In "C:\\t\\tile-000.png" each backslash is doubled and is never read as a
    // tab escape.
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\t\\tile-000.png", R"("C:\\t\\tile-000.png")"},
        {"a\bb\tc\nd\fe\rf", R"("a\bb\tc\nd\fe\rf")"},
        {std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},                                            // DEL is not escaped
        {"a/b", R"("a/b")"},                                             // nor the solidus
        {"Pl\xc3\xa4ne \xe5\x9b\xb3", "\"Pl\xc3\xa4ne \xe5\x9b\xb3\""},  // nor non-ASCII
        {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},                            // LINE SEPARATOR as it is
        {"bad\xff", "\"bad\xef\xbf\xbd\""},                              // not UTF-8: U+FFFD
    };
    for (const auto& c : cases) {
        // A fresh string per case, since append_json_string appends the quoted text to whatever
        // out already holds.
        std::string out;
        append_json_string(out, c.text);
        EXPECT_EQ(out, c.json);
    }
}

TEST(WriteReport, EmptyReportHasEveryList) {
    // Even an empty report writes version first and all three arrays, empty.
    EXPECT_EQ(write_report(OcrReport{}), R"({"version":1,"images":[],"skipped":[],"errors":[]})");
}

TEST(WriteReport, WritesMembersInOrderAndCompact) {
    // The expected output fixes member order (image, width, height, lines; text, bbox, words; x0,
    // y0, x1, y1) and uses no whitespace. Coordinates follow format_coordinate, so 1e-7 and 1e13
    // appear in exponent form.
    OcrReport report;
    report.images.push_back(
        OcrImageResult{"C:\\t\\tile-000.png",
                       1024,
                       768,
                       {OcrLine{"GRID \xc2\xb7 A-1",
                                {-1.5f, 20.5f, 0.0f, 3.0f},
                                {OcrWord{"GRID", {10.0f, 20.5f, 0.0f, 3.0f}},
                                 OcrWord{"A-1", {1e-7f, 2.0f, 1e13f, 4.0f}}}}}});
    // An image without lines still writes "lines":[].
    report.images.push_back(OcrImageResult{"empty.png", 1, 2, {}});
    report.skipped.push_back(OcrBlankEntry{"blank.png", "blank: 0 character(s)"});
    // Skipped entries use the key "reason" and errors use "error". The quote in the name and the
    // newline in the message come out escaped.
    report.errors.push_back(OcrErrorEntry{"x\"y.png", "cannot read image: bad\nfile"});
    const std::string expected =
        R"({"version":1,"images":[{"image":"C:\\t\\tile-000.png","width":1024,"height":768,)"
        R"("lines":[{"text":"GRID )"
        "\xc2\xb7"
        R"( A-1","bbox":{"x0":-1.5,"y0":20.5,"x1":0.0,"y1":3.0},"words":[)"
        R"({"text":"GRID","bbox":{"x0":10.0,"y0":20.5,"x1":0.0,"y1":3.0}},)"
        R"({"text":"A-1","bbox":{"x0":1e-7,"y0":2.0,"x1":1e13,"y1":4.0}}]}]},)"
        R"({"image":"empty.png","width":1,"height":2,"lines":[]}],)"
        R"j("skipped":[{"image":"blank.png","reason":"blank: 0 character(s)"}],)j"
        R"("errors":[{"image":"x\"y.png","error":"cannot read image: bad\nfile"}]})";
    EXPECT_EQ(write_report(report), expected);
}

TEST(WriteReport, WritesLargeSizesInDecimal) {
    OcrReport report;
    // Sizes are written as whole decimal integers without the ".0" that coordinates get.
    report.images.push_back(OcrImageResult{"big.png", 4294967295u, 0, {}});
    EXPECT_EQ(write_report(report),
              R"({"version":1,"images":[{"image":"big.png","width":4294967295,"height":0,)"
              R"("lines":[]}],"skipped":[],"errors":[]})");
}

}  // namespace
}  // namespace ardel::ocr
