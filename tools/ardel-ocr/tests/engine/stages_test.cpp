// Prepare input, detect words on synthetic probability maps, group regions into lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/detect.h"
#include "engine/geometry.h"
#include "engine/lines.h"
#include "engine/prepare.h"
#include "render.h"

namespace {

using namespace ardel::ocr::engine;
using ardel::ocr::testing::bounds_of;

RgbImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbImage image{w, h, {}};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        image.pixels.insert(image.pixels.end(), {r, g, b});
    return image;
}

// Each case is a white image through the default parameters. 1000 x 1010 rounds each side to the
// nearer multiple of 32: 1000 is 8 above 992 and 1010 is 14 below 1024. 4096 x 1024 is halved so
// its longer side is 2048, which gives 2048 x 512.
TEST(Prepare, RoundsSidesToMultiplesOf32AndScalesDownOnlyLargeImages) {
    struct Case {
        std::uint32_t w, h;
        std::int64_t tensor_w, tensor_h;
    } cases[] = {
        {1024, 1024, 1024, 1024},  // a tile is not shrunk
        {1000, 1010, 992, 1024},   // nearest multiple
        {10, 10, 32, 32},          // never below one multiple
        {4096, 1024, 2048, 512},   // the longest side is capped at 2048
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // A white image is enough, because only the tensor shape and the scale factors are checked
        // here.
        auto prepared = prepare(solid(c.w, c.h, 255, 255, 255), PrepareParams{});
        ASSERT_TRUE(prepared.has_value());
        EXPECT_EQ(prepared->detection.tensor.shape,
                  (std::vector<std::int64_t>{1, 3, c.tensor_h, c.tensor_w}));
        // The scale maps tensor pixels back to image pixels: 4096 / 2048 gives 2.0, and 1000 / 992
        // gives about 1.008.
        EXPECT_FLOAT_EQ(prepared->detection.scale_x, float(c.w) / float(c.tensor_w));
        EXPECT_FLOAT_EQ(prepared->detection.scale_y, float(c.h) / float(c.tensor_h));
        // The kept RGB image stays at the input size whatever the tensor size is.
        EXPECT_EQ(prepared->rgb.cols, int(c.w));
        EXPECT_EQ(prepared->rgb.rows, int(c.h));
    }
}

// The colour is (255, 128, 0), and each plane of the tensor holds one channel. Red gives 0.515 /
// 0.229, about 2.249. Green gives (0.502 - 0.456) / 0.224, about 0.205. Blue gives -0.406 / 0.225,
// about -1.804. The offsets 100 and 1023 only pick some pixel inside each plane.
TEST(Prepare, NormalisesWithImageNetStatisticsInRgbOrder) {
    auto prepared = prepare(solid(32, 32, 255, 128, 0), PrepareParams{});
    ASSERT_TRUE(prepared.has_value());
    const auto& data = prepared->detection.tensor.data;
    // A 32 x 32 image is already a multiple of 32 and needs no scaling, so a plane is exactly 1024
    // values.
    const std::size_t plane = 32 * 32;
    EXPECT_NEAR(data[0], (1.0f - 0.485f) / 0.229f, 1e-4);
    EXPECT_NEAR(data[plane + 100], (128 / 255.0f - 0.456f) / 0.224f, 1e-4);
    EXPECT_NEAR(data[2 * plane + 1023], (0.0f - 0.406f) / 0.225f, 1e-4);
}

TEST(Prepare, NormalisesEveryPixelIntoItsOwnPlaceInEachPlane) {
    // Levels that differ by row, column and channel, over enough rows for several bands.
    const std::uint32_t w = 96, h = 192;
    RgbImage image{w, h, {}};
    // The levels differ for each x, y and channel, so a pixel written to the wrong place shows up.
    // For example, x 1, y 2, channel 1 gives (7 + 26 + 85) % 256 = 118.
    auto level = [](std::uint32_t x, std::uint32_t y, int c) {
        return std::uint8_t((x * 7 + y * 13 + std::uint32_t(c) * 85) % 256);
    };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) image.pixels.push_back(level(x, y, c));
    const PrepareParams params;
    auto prepared = prepare(image, params);
    ASSERT_TRUE(prepared.has_value());
    // 96 x 192 are both multiples of 32 and under the cap, so the tensor keeps the image size and
    // each pixel has exactly one tensor slot.
    ASSERT_EQ(prepared->detection.tensor.shape, (std::vector<std::int64_t>{1, 3, h, w}));
    const auto& data = prepared->detection.tensor.data;
    int wrong = 0;
    for (int c = 0; c < 3; ++c)
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const float v = level(x, y, c) / 255.0f;
                const float want = (v - params.mean[c]) / params.deviation[c];
                // The index (c * h + y) * w + x is the planar layout: a whole plane per channel,
                // with rows inside it.
                wrong += std::abs(data[(std::size_t(c) * h + y) * w + x] - want) > 1e-5f;
            }
    EXPECT_EQ(wrong, 0);
}

TEST(Prepare, RefusesBuffersThatDoNotMatchTheSize) {
    // A 4 x 4 image needs 48 bytes. Popping one byte leaves 47, so the length no longer matches
    // the size.
    RgbImage short_buffer = solid(4, 4, 0, 0, 0);
    short_buffer.pixels.pop_back();
    EXPECT_EQ(prepare(short_buffer, {}).error(), "image pixel data does not match its size");
    // A default image with no size is refused by its own message, before any length check.
    EXPECT_EQ(prepare(RgbImage{}, {}).error(), "image has no pixels");
}

// A probability map with filled shapes at given values.
struct Blob {
    // The rectangle is given in map pixels and may be turned. The value is the probability that
    // fills it.
    cv::RotatedRect rect;
    float value;
};

// The shapes are filled in order, so a later blob overwrites an earlier one where they overlap.
// The three-argument probability_map used further down has another signature and is not this
// helper.
cv::Mat probability_map(cv::Size size, std::initializer_list<Blob> blobs) {
    cv::Mat map = cv::Mat::zeros(size, CV_32F);
    for (const auto& b : blobs) {
        cv::Point2f c[4];
        b.rect.points(c);
        std::vector<cv::Point> poly;
        for (auto& p : c) poly.emplace_back(cvRound(p.x), cvRound(p.y));
        // The corners are rounded to whole pixels because fillPoly takes integer points.
        cv::fillPoly(map, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(b.value));
    }
    return map;
}

TEST(DetectWords, KeepsConfidentRegionsGrownByTheUnclipDistance) {
    // A 100 x 10 word core at 0.9: grown by 100*10*1.5 / (2*110) = 6.8 on every side.
    cv::Mat map = probability_map({320, 160}, {{{{100, 40}, {100, 10}, 0}, 0.9f},
                                               {{{100, 100}, {100, 10}, 0}, 0.4f},  // weak: dropped
                                               {{{250, 40}, {2, 2}, 0}, 1.0f},  // speck: dropped
                                               {{{260, 110}, {60, 8}, 90}, 1.0f}});  // turned word
    // The map is half the image size in each direction, so the scale is 2.0 for x and y and the
    // image is 640 x 320. The core at (100, 40) spans x 50..150 and y 35..45 in map pixels, and
    // the expectations double those values.
    auto regions = regions_from_probability_map(map, 2.0f, 2.0f, {640, 320}, DetectParams{});
    ASSERT_EQ(regions.size(), 2u);
    // Sorting by the first corner's x removes any dependence on the order in which regions come
    // out. The word, near x 86, comes before the turned word, near x 520.
    std::sort(regions.begin(), regions.end(),
              [](const auto& a, const auto& b) { return a.quad[0].x < b.quad[0].x; });

    auto word = bounds_of(regions[0].quad);  // in image pixels: twice the map's
    EXPECT_NEAR(word.x0, 2 * (50 - 6.8), 4);
    EXPECT_NEAR(word.x1, 2 * (150 + 6.8), 4);
    EXPECT_NEAR(word.y0, 2 * (35 - 6.8), 4);
    EXPECT_NEAR(word.y1, 2 * (45 + 6.8), 4);
    EXPECT_NEAR(regions[0].score, 0.9f, 0.02);

    // The turned word's core is 60 x 8 turned by 90 degrees, so its box must be taller than wide.
    // Its centre (260, 110) doubles to (520, 220).
    auto turned = rect_of(regions[1].quad);
    EXPECT_TRUE(is_tall(turned));
    auto tb = bounds_of(regions[1].quad);
    EXPECT_NEAR((tb.x0 + tb.x1) / 2, 520, 3);
    EXPECT_NEAR((tb.y0 + tb.y1) / 2, 220, 3);
}

// The pair 18 x 6 (kept) and 17 x 6 (dropped) pins the length-to-width limit at exactly three. The
// compact 13 x 13 core is kept only at the higher value of 0.7.
TEST(DetectWords, KeepsLongThinCoresOfSmallLetteringAtALowerScore) {
    // One core on a map whose threshold (0.3) the core passes: whether it becomes a region.
    struct Case {
        const char* name;
        cv::Size2f core;
        float value;
        bool kept;
    } cases[] = {
        {"a small dimension string's thin core", {36, 5}, 0.5f, true},
        {"a thin core just three times longer than wide", {18, 6}, 0.5f, true},
        {"a compact blob from line work", {13, 13}, 0.5f, false},
        {"a blob not quite three times longer than wide", {17, 6}, 0.5f, false},
        {"a thin core too weak even so", {36, 5}, 0.4f, false},
        {"a compact core of a confident word", {13, 13}, 0.7f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With a scale of 1 and an equal size, map pixels are image pixels.
        cv::Mat map = probability_map({120, 120}, {{{{60, 60}, c.core, 0}, c.value}});
        EXPECT_EQ(regions_from_probability_map(map, 1, 1, {120, 120}, DetectParams{}).size(),
                  c.kept ? 1u : 0u);
    }
}

TEST(DetectWords, KeepsRegionsInsideTheImageAndDropsUnscoredOnes) {
    // The core spans y 0..6, so growing it would reach above row 0. The test checks that the
    // corners are clipped back into the image.
    cv::Mat map = probability_map({64, 64}, {{{{20, 3}, {30, 6}, 0}, 1.0f}});
    auto regions = regions_from_probability_map(map, 1, 1, {64, 64}, DetectParams{});
    ASSERT_EQ(regions.size(), 1u);
    for (const auto& p : regions[0].quad) {
        EXPECT_GE(p.y, 0);
        EXPECT_GE(p.x, 0);
    }
    EXPECT_TRUE(
        regions_from_probability_map(cv::Mat::zeros(64, 64, CV_32F), 1, 1, {64, 64}, {}).empty());
    // A word's core with a NaN inside: no score, no region.
    map.at<float>(3, 20) = std::numeric_limits<float>::quiet_NaN();
    // The NaN is at row 3, column 20, which is inside the core.
    EXPECT_TRUE(regions_from_probability_map(map, 1, 1, {64, 64}, DetectParams{}).empty());
}

// The contours and rings are judged on several threads; what they give must not depend on
// how many, nor come out in another order.
TEST(DetectWords, FindsTheSameRegionsAndBubblesInTheSameOrderWithAnyNumberOfThreads) {
    // There are 16 rows of 6 cores. The image is 40 rows taller than the map so that the lowest
    // bubbles fit: 12 + 15 * 40 + 18 + 15 = 645.
    cv::Mat map = cv::Mat::zeros(640, 640, CV_32F);
    cv::Mat rgb(680, 640, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 6; ++column) {
            const int x = 20 + column * 100, y = 12 + row * 40;
            // word cores, a weak one in three, of lengths that differ
            const float value = (row + column) % 3 == 0 ? 0.4f : 0.9f;
            // The lengths are 30 + (row * 7 + column * 11) % 50; row 1, column 2 gives 59. A core
            // is weak when (row + column) % 3 == 0, which is 32 of the 96 cores, leaving 64.
            cv::rectangle(map, cv::Rect(x, y, 30 + (row * 7 + column * 11) % 50, 10),
                          cv::Scalar(value), cv::FILLED);
            // bubbles, one in two lettered
            cv::circle(rgb, {x + 20, y + 18}, 15, cv::Scalar(0, 0, 0), 2, cv::LINE_AA);
            if ((row * 6 + column) % 2 == 0)
                cv::rectangle(rgb, cv::Rect(x + 17, y + 11, 5, 14), cv::Scalar(0, 0, 0),
                              cv::FILLED);
        }
    // One ink mask feeds both the ring search and the bubble search, just as in the real pipeline.
    const cv::Mat ink = ink_mask(rgb);
    // Flattening each quad to 8 floats lets whole results be compared in order with ==.
    auto corners = [](const std::vector<WordRegion>& regions) {
        std::vector<float> out;
        for (const auto& r : regions)
            for (const auto& p : r.quad) out.insert(out.end(), {p.x, p.y});
        return out;
    };
    // The global thread count is saved and set back at the end, so later tests run with the count
    // they had.
    const int threads_before = cv::getNumThreads();
    // The single-thread result is the reference that every other thread count must reproduce
    // exactly.
    cv::setNumThreads(1);
    const DetectParams params;
    const auto regions = corners(regions_from_probability_map(map, 1, 1, {640, 640}, params));
    const auto bubbles = corners(find_bubbles(ink, find_rings(ink, params)));
    EXPECT_EQ(regions.size(), 64u * 8);  // two in three of 96 cores
    // Lettering is drawn when (row * 6 + column) % 2 == 0, which is the even columns: 3 per row,
    // 48 in all.
    EXPECT_EQ(bubbles.size(), 48u * 8);  // the lettered half
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        cv::setNumThreads(threads);
        EXPECT_EQ(corners(regions_from_probability_map(map, 1, 1, {640, 640}, params)), regions);
        EXPECT_EQ(corners(find_bubbles(ink, find_rings(ink, params))), bubbles);
    }
    cv::setNumThreads(threads_before);
}

// A detector whose map is a blur of its input's first plane: each value depends on its
// neighbours, as the real network's do, and it records the inputs it was given.
class BlurringDetector final : public Network {
  public:
    // The height and width are left as -1, so any input size is accepted.
    std::vector<std::int64_t> input_shape() const override { return {1, 3, -1, -1}; }
    std::expected<Tensor, std::string> run(const Tensor& input) const override {
        const int h = int(input.shape[2]), w = int(input.shape[3]);
        runs.push_back({h, w});
        // This wraps the input's first plane without copying. The const_cast is only for cv::Mat's
        // constructor; the blur only reads from it.
        cv::Mat plane(h, w, CV_32F, const_cast<float*>(input.data.data())), blurred;
        // A 9 x 9 box blur makes each value depend on 4 pixels on either side. A strip therefore
        // matches the whole map only if its margin covers them, and the margin of 32 does.
        cv::blur(plane, blurred, {9, 9}, {-1, -1}, cv::BORDER_REPLICATE);
        Tensor out{{1, 1, h, w}, std::vector<float>(std::size_t(h) * w)};
        blurred.copyTo(cv::Mat(h, w, CV_32F, out.data.data()));
        return out;
    }
    // The field is mutable so the const run() can record each input's height and width.
    mutable std::vector<std::pair<int, int>> runs;
};

// The three inputs are wide, tall, and small enough for a single window.
TEST(DetectWords, RunsLargeInputsInStripsThatMakeUpTheSameMap) {
    for (auto [h, w] : {std::pair{256, 640}, std::pair{640, 256}, std::pair{96, 96}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Tensor input{{1, 3, h, w}, std::vector<float>(std::size_t(3) * h * w)};
        cv::Mat plane(h, w, CV_32F, input.data.data());
        cv::randu(plane, 0.0f, 1.0f);
        BlurringDetector whole, strips;
        DetectParams one_run, in_strips;
        one_run.window_pixels = long(h) * w;
        // A window of 128 times the short side makes strips 128 long along the longer side. For
        // 640 that gives 5 strips, and for 96 it gives a single run.
        in_strips.window_pixels = 128L * std::min(h, w);  // strips 128 long
        in_strips.window_margin = 32;
        auto a = probability_map(whole, input, one_run);
        auto b = probability_map(strips, input, in_strips);
        ASSERT_TRUE(a.has_value() && b.has_value());
        // A largest difference of 0 means the stitched map equals the whole-input map exactly, not
        // just closely.
        EXPECT_EQ(cv::norm(*a, *b, cv::NORM_INF), 0.0);
        EXPECT_EQ(whole.runs.size(), 1u);
        const int length = std::max(h, w);
        EXPECT_EQ(strips.runs.size(), std::size_t((length + 127) / 128));
        for (auto [rh, rw] : strips.runs) {  // a strip and at most a margin on either side
            // Along the long side, a run is its strip plus at most 32 on each side, so at most
            // 192. Across the short side, it is always the full short side.
            EXPECT_LE(w >= h ? rw : rh, 128 + 2 * 32);
            EXPECT_EQ(w >= h ? rh : rw, std::min(h, w));
        }
    }
}

WordRegion box(float x0, float y0, float x1, float y1) {
    // The quad starts at the top-left and runs clockwise with a fixed score of 0.9, like the quads
    // the detector gives.
    return {Quad{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}, 0.9f};
}

// The lettering inside a tag bubble's ring, as the bubble search gives it.
WordRegion tag(float x0, float y0, float x1, float y1) {
    WordRegion r = box(x0, y0, x1, y1);
    // The flag is what line grouping uses to keep a bubble's lettering on its own line.
    r.tag = true;
    return r;
}

// Of the five shapes, only the ring with lettering inside should yield a bubble. The empty ring,
// the filled dot, the thick bowl and the tiny ring must not.
TEST(DetectWords, FindsLetteredBubblesOnly) {
    cv::Mat rgb(200, 400, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar black(0, 0, 0);
    cv::circle(rgb, {50, 50}, 22, black, 2, cv::LINE_AA);            // a lettered bubble
    cv::rectangle(rgb, cv::Rect(45, 40, 4, 20), black, cv::FILLED);  // its "1"
    cv::rectangle(rgb, cv::Rect(53, 40, 6, 20), black, cv::FILLED);
    cv::circle(rgb, {150, 50}, 22, black, 2, cv::LINE_AA);  // an empty ring
    cv::circle(rgb, {250, 50}, 20, black, cv::FILLED);      // a filled dot
    cv::circle(rgb, {350, 50}, 16, black, 10);              // the thick bowl of a letter O
    cv::rectangle(rgb, cv::Rect(345, 45, 10, 10), black, cv::FILLED);
    cv::circle(rgb, {50, 150}, 3, black, 1);  // too small to hold a letter
    const cv::Mat ink = ink_mask(rgb);
    auto bubbles = find_bubbles(ink, find_rings(ink, DetectParams{}));
    ASSERT_EQ(bubbles.size(), 1u);
    // The region hugs the lettering (x 45..59, y 40..60) with a margin of a fifth of its
    // height, at least as wide as high, and clear of the ring.
    auto b = bounds_of(bubbles[0].quad);
    // The lettering height is 20, so the margin is 4, giving y 36..64. The width is 1.2 * 20 + 8 =
    // 32, centred on (45 + 59) / 2 = 52.
    EXPECT_NEAR((b.x0 + b.x1) / 2, 52, 1);
    EXPECT_NEAR(b.y0, 36, 1);
    EXPECT_NEAR(b.y1, 64, 1);
    EXPECT_NEAR(b.x1 - b.x0, 1.2 * 20 + 8, 1);

    // A region that takes in the ring gives way to the bubble's inside; others stay.
    std::vector<WordRegion> regions{box(26, 28, 74, 72), box(100, 140, 200, 160)};
    auto merged = merge_bubbles(regions, bubbles);
    // The other region comes first in the result, and the bubble's region replaces the box that
    // held the ring.
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].quad[0].x, 100);
    EXPECT_EQ(merged[1].quad[0].x, bubbles[0].quad[0].x);
}

TEST(DetectWords, DropsRegionsOfEmptyRingsOnly) {
    cv::Mat rgb(100, 400, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar black(0, 0, 0);
    cv::circle(rgb, {50, 50}, 22, black, 2, cv::LINE_AA);   // an empty ring
    cv::circle(rgb, {150, 50}, 22, black, 2, cv::LINE_AA);  // a lettered bubble
    cv::rectangle(rgb, cv::Rect(147, 40, 6, 20), black, cv::FILLED);
    cv::circle(rgb, {250, 50}, 22, black, 2, cv::LINE_AA);  // a ring inside a longer word
    // The first box holds only the empty ring and is dropped. The third box spans 200..390, so the
    // ring at 250 is only part of it and the region stays.
    const std::vector<WordRegion> regions{box(24, 24, 76, 76), box(124, 24, 176, 76),
                                          box(200, 24, 390, 76)};
    const cv::Mat ink = ink_mask(rgb);
    auto kept = drop_empty_rings(regions, ink, find_rings(ink, DetectParams{}), DetectParams{});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].quad[0].x, 124);
    EXPECT_EQ(kept[1].quad[0].x, 200);
}

struct LineCase {
    const char* name;
    std::vector<WordRegion> regions;
    // Words are matched by their first corner's x, so each case gives its regions distinct
    // starting x values where order matters.
    std::vector<std::vector<int>> lines;  // indices of regions, in reading order
};

TEST(FindLines, GroupsRegionsThatShareABandInReadingOrder) {
    const LineCase cases[] = {
        {"two words of one line, given right first",
         {box(200, 100, 300, 120), box(100, 101, 190, 121)},
         {{1, 0}}},
        {"a wide gap separates two labels",
         {box(100, 100, 200, 120), box(400, 100, 500, 120)},
         {{0}, {1}}},
        {"a title beside small text",
         {box(100, 100, 300, 140), box(310, 110, 400, 125)},
         {{0}, {1}}},
        {"two lines of a note, lower given first",
         {box(100, 130, 300, 150), box(100, 100, 300, 120)},
         {{1}, {0}}},
        {"labels on one band read left to right",
         {box(600, 98, 700, 118), box(100, 100, 200, 120)},
         {{1}, {0}}},
        {"a turned label in two regions", {box(50, 300, 70, 400), box(51, 200, 71, 290)}, {{1, 0}}},
        {"a turned label is not merged with a word beside it",
         {box(50, 100, 70, 200), box(75, 100, 175, 120)},
         {{0}, {1}}},
        {"near-square words stacked in a table's column stay apart",
         {box(340, 200, 358, 218), box(340, 228, 358, 246), box(340, 256, 358, 274)},
         {{0}, {1}, {2}}},
        {"a near-square piece continues a long turned piece",
         {box(50, 200, 70, 290), box(51, 300, 71, 322)},
         {{0, 1}}},
        {"a tag bubble's lettering stays apart from a label beside it",
         {tag(100, 100, 120, 120), box(135, 100, 230, 120)},
         {{0}, {1}}},
        {"a label before a tag bubble does not take it in",
         {box(100, 100, 190, 120), tag(205, 100, 225, 120)},
         {{0}, {1}}},
        {"the same regions without the bubble join",
         {box(100, 100, 190, 120), box(205, 100, 225, 120)},
         {{0, 1}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The default line parameters are used for every case.
        auto lines = group_into_lines(c.regions, LineParams{});
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t l = 0; l < lines.size(); ++l) {
            ASSERT_EQ(lines[l].words.size(), c.lines[l].size());
            for (std::size_t w = 0; w < lines[l].words.size(); ++w)
                EXPECT_EQ(lines[l].words[w].quad[0].x, c.regions[c.lines[l][w]].quad[0].x);
        }
    }
}

TEST(Geometry, FramesReadAlongTheChosenDirection) {
    // This rectangle spans x 40..60 and y 60..140.
    cv::RotatedRect tall({50, 100}, {20, 80}, 0);  // 20 wide, 80 high
    // The length is measured along the chosen direction and the thickness across it, so reading
    // downwards the length is the height of 80.
    TextFrame down = frame_along(tall, {0, 1});
    EXPECT_NEAR(down.length, 80, 1e-3);
    EXPECT_NEAR(down.thickness, 20, 1e-3);
    // Reading downwards, the text's top faces right: the start-top corner is top-right.
    auto start_top = down.at(0, 0);
    EXPECT_NEAR(start_top.x, 60, 1e-3);
    EXPECT_NEAR(start_top.y, 60, 1e-3);
    TextFrame up = frame_along(tall, {0, -1});
    // Reading upwards, the start-top corner is the bottom-left one, (40, 140).
    EXPECT_NEAR(up.at(0, 0).x, 40, 1e-3);
    EXPECT_NEAR(up.at(0, 0).y, 140, 1e-3);
    TextFrame upright = frame_along(tall, {1, 0});
    // Reading to the right along the same rectangle, the length is its width of 20.
    EXPECT_NEAR(upright.length, 20, 1e-3);
    EXPECT_TRUE(is_tall(tall));
    EXPECT_FALSE(is_tall(cv::RotatedRect({0, 0}, {80, 20}, 0)));

    // A 40 x 20 rectangle centred on (50, 50) gives the corners (30, 40), (70, 40), (70, 60) and
    // (30, 60).
    Quad q = quad_of(cv::RotatedRect({50, 50}, {40, 20}, 0));
    EXPECT_NEAR(q[0].x, 30, 1e-3);  // top-left, then clockwise
    EXPECT_NEAR(q[0].y, 40, 1e-3);
    EXPECT_NEAR(q[1].x, 70, 1e-3);
    EXPECT_NEAR(q[2].y, 60, 1e-3);
}

}  // namespace
