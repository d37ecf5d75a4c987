// Recognition on the real networks: rendered images with known text are read back, with word
// breaks, boxes on the text, turned labels in both directions, and nothing on a blank image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/engine.h"
#include "lib/unicode_text.h"
#include "render.h"

namespace {

using namespace ardel::ocr::engine;
using ardel::ocr::testing::Bounds;
using ardel::ocr::testing::bounds_of;
using ardel::ocr::testing::Canvas;
using ardel::ocr::testing::Label;
using ardel::ocr::testing::Placed;

// A word of a recognised line: its UTF-8 text and the axis-aligned bounds of the rotated rectangle
// fitted around its characters' boxes.
struct Word {
    std::string text;
    Bounds bounds;
};

// The text keeps the line's spaces, which the words leave out.
struct Line {
    std::string text;
    std::vector<Word> words;
};

class Recognition : public ::testing::Test {
  protected:
    // One engine is shared by every test of the suite, so the networks are loaded only once. It
    // stays empty until SetUpTestSuite gets through every load, and TearDownTestSuite empties it
    // after the last test.
    static inline std::optional<OcrEngine> engine;

    static void SetUpTestSuite() {
        // The resource directory comes from the ARDEL_OCR_RESOURCES macro, which must expand to a
        // string.
        const std::string dir = ARDEL_OCR_RESOURCES;
        auto det = load_network(dir + "/text-detection.onnx");
        // An ASSERT here only returns from SetUpTestSuite, leaving engine empty.
        ASSERT_TRUE(det.has_value()) << det.error();
        auto rec = load_network(dir + "/text-rec-de-vi.onnx");
        ASSERT_TRUE(rec.has_value()) << rec.error();
        // The alphabet is read as raw bytes and handed to the engine whole, so its line endings
        // reach the engine unchanged.
        std::ifstream file(dir + "/alphabet.txt", std::ios::binary);
        std::stringstream alphabet;
        alphabet << file.rdbuf();
        auto created = OcrEngine::create(std::move(*det), std::move(*rec), alphabet.str());
        ASSERT_TRUE(created.has_value()) << created.error();
        engine.emplace(std::move(*created));
    }
    static void TearDownTestSuite() { engine.reset(); }

    // The recognised lines of an image, in the engine's reading order, with their words as
    // the program's report splits them: at spaces, each boxed by the rotated rectangle.
    static std::vector<Line> read(const RgbImage& image) {
        std::vector<Line> out;
        // Each stage's failure is recorded by EXPECT rather than ending the test, and the read
        // then returns no lines.
        auto input = engine->prepare_input(image);
        EXPECT_TRUE(input.has_value());
        if (!input) return out;
        auto words = engine->detect_words(*input);
        EXPECT_TRUE(words.has_value());
        if (!words) return out;
        auto lines = engine->find_text_lines(*input, *words);
        auto recognized = engine->recognize_text(*input, lines);
        EXPECT_TRUE(recognized.has_value());
        if (!recognized) return out;
        // recognize_text answers with one entry per text line, including lines that read as
        // nothing.
        EXPECT_EQ(recognized->size(), lines.size());
        for (const auto& item : *recognized) {
            // A line that read as nothing is skipped, so the result can hold fewer lines than the
            // engine found.
            if (!item) continue;
            Line line;
            std::vector<RecognizedChar> word;
            // Turns the characters gathered since the last space into a word. An empty run is
            // skipped, so a leading or doubled space makes no empty word: "AB C" gives the words
            // "AB" and "C" and the line text "AB C".
            auto flush = [&] {
                if (word.empty()) return;
                Word w;
                for (const auto& c : word) ardel::ocr::unicode::append_utf8(w.text, c.ch);
                w.bounds = bounds_of(rotated_rect(word));
                line.words.push_back(w);
                word.clear();
            };
            for (const auto& c : *item) {
                ardel::ocr::unicode::append_utf8(line.text, c.ch);
                if (c.ch == U' ')
                    flush();
                else
                    word.push_back(c);
            }
            // The last word has no space after it to flush it.
            flush();
            out.push_back(line);
        }
        return out;
    }
};

std::vector<std::string> texts(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
}

// The recognised word lies on the rendered word: their boxes overlap by at least half of the
// union, and the recognised box's centre is inside the rendered one.
void expect_on(const Bounds& found, const Bounds& drawn) {
    // ix and iy are the overlap's width and height, zero when the boxes miss each other. The union
    // is the sum of both areas less the overlap: for 0..10 by 0..10 against 5..15 by 0..10, the
    // overlap is 50 and the union 150, a ratio of 0.33, which fails.
    float ix = std::max(0.0f, std::min(found.x1, drawn.x1) - std::max(found.x0, drawn.x0));
    float iy = std::max(0.0f, std::min(found.y1, drawn.y1) - std::max(found.y0, drawn.y0));
    float area = [](const Bounds& b) { return (b.x1 - b.x0) * (b.y1 - b.y0); }(found) +
                 (drawn.x1 - drawn.x0) * (drawn.y1 - drawn.y0) - ix * iy;
    EXPECT_GE(ix * iy / area, 0.5f);
    // The centre must lie strictly inside the drawn box; a centre on its edge fails.
    float cx = (found.x0 + found.x1) / 2, cy = (found.y0 + found.y1) / 2;
    EXPECT_TRUE(cx > drawn.x0 && cx < drawn.x1 && cy > drawn.y0 && cy < drawn.y1)
        << "centre " << cx << "," << cy << " outside " << drawn.x0 << "," << drawn.y0 << " - "
        << drawn.x1 << "," << drawn.y1;
}

// The bounds of the dark pixels inside a drawn word's logical box: its ink. A lone narrow
// glyph (a "3" in monospaced lettering) fills well under half of its logical box, so boxes
// that hug the ink are compared with the ink.
Bounds ink_bounds(const ardel::ocr::engine::RgbImage& image, const Bounds& logical) {
    // The box starts inverted, so the first dark pixel sets every edge. With no dark pixel it
    // comes back inverted.
    Bounds ink{logical.x1, logical.y1, logical.x0, logical.y0};
    // floor and ceil take in pixels that the logical box only partly covers, and the clamps keep
    // the scan inside the image.
    const int x0 = std::max(0, int(std::floor(logical.x0))),
              x1 = std::min(int(image.width), int(std::ceil(logical.x1)));
    const int y0 = std::max(0, int(std::floor(logical.y0))),
              y1 = std::min(int(image.height), int(std::ceil(logical.y1)));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (image.pixels[(std::size_t(y) * image.width + std::size_t(x)) * 3] < 128) {
                ink.x0 = std::min(ink.x0, float(x));
                ink.y0 = std::min(ink.y0, float(y));
                // x + 1 makes the box cover the pixel's whole width: a lone dark pixel at x 5
                // gives x0 5 and x1 6.
                ink.x1 = std::max(ink.x1, float(x + 1));
                ink.y1 = std::max(ink.y1, float(y + 1));
            }
    return ink;
}

TEST_F(Recognition, ReadsANoteLineByLineWithItsWordsOnTheText) {
    Canvas canvas(640, 200);
    std::vector<Placed> placed{
        canvas.text({"ALL INTERIOR PARTITIONS SHALL BE", 30, 40, 16}),
        canvas.text({"EXTENDED TO UNDERSIDE OF DECK", 30, 64, 16}),
        canvas.text({"U.N.O. SEE DETAIL 5/A-501", 30, 88, 16}),
    };
    auto lines = read(canvas.rgb());
    // Top to bottom, as the lines were placed at y 40, 64 and 88.
    ASSERT_EQ(texts(lines), (std::vector<std::string>{"ALL INTERIOR PARTITIONS SHALL BE",
                                                      "EXTENDED TO UNDERSIDE OF DECK",
                                                      "U.N.O. SEE DETAIL 5/A-501"}));
    for (std::size_t l = 0; l < lines.size(); ++l) {
        // placed[l] lists the words as drawn, each with its logical box at the same index.
        ASSERT_EQ(lines[l].words.size(), placed[l].words.size());
        for (std::size_t w = 0; w < lines[l].words.size(); ++w) {
            SCOPED_TRACE(placed[l].words[w]);
            EXPECT_EQ(lines[l].words[w].text, placed[l].words[w]);
            expect_on(lines[l].words[w].bounds, bounds_of(placed[l].word_boxes[w]));
        }
    }
}

TEST_F(Recognition, ReadsDrawingLabelsOfEverySizeAndBothTurns) {
    struct Case {
        const char* name;
        Label label;
    } cases[] = {
        {"dimension string", {"12'-6 1/2\"", 40, 40, 14}},
        {"grid tag", {"GRID A-1", 40, 40, 20}},
        {"large title", {"FLOOR PLAN", 40, 40, 48, 0, "DejaVu Sans", true}},
        {"small lettering", {"SCALE 1:100", 40, 40, 11}},
        {"monospaced", {"TYP. 3 PLACES", 40, 40, 14, 0, "DejaVu Sans Mono"}},
        {"turned clockwise, reads downwards", {"DOOR 101", 120, 30, 16, 90}},
        {"turned anticlockwise, reads upwards", {"SECTION B-B", 40, 250, 18, -90}},
        {"long dimension turned upwards", {"24'-0\" CLEAR", 60, 250, 14, -90}},
        {"small monospaced dimension turned upwards",
         {"26'-2\"", 60, 250, 13, -90, "DejaVu Sans Mono"}},
        {"letter in a grid bubble", {"D", 190, 126, 22}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(400, 280);
        Placed placed = canvas.text(c.label);
        // Only the grid bubble case draws a ring round its letter, and that ring must not show up
        // in the reading.
        if (c.label.text == "D") canvas.circle(197, 140, 24, 1.5);
        const auto image = canvas.rgb();
        auto lines = read(image);
        // The message shows the first line's text when more than one line was read.
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines[0].text);
        EXPECT_EQ(lines[0].text, c.label.text);
        ASSERT_EQ(lines[0].words.size(), placed.words.size());
        for (std::size_t w = 0; w < placed.words.size(); ++w) {
            SCOPED_TRACE(placed.words[w]);
            const Bounds logical = bounds_of(placed.word_boxes[w]);
            expect_on(lines[0].words[w].bounds, ink_bounds(image, logical));
        }
    }
}

TEST_F(Recognition, KeepsLabelsApartAndInReadingOrder) {
    Canvas canvas(1024, 1024);
    // The frame, the rule and the ring are line work, and none of them may come back as a line.
    canvas.rectangle(20, 20, 984, 984, 2);
    canvas.line(100, 500, 900, 500, 1);
    canvas.circle(800, 200, 30, 2);
    canvas.text({"B", 792, 188, 22});
    canvas.text({"KITCHEN", 200, 300, 20});
    canvas.text({"104", 420, 302, 16});
    canvas.text({"STORAGE", 200, 700, 20});
    auto lines = read(canvas.rgb());
    // B stands at y 188, above the others. KITCHEN and 104 share a row near y 300, and KITCHEN
    // comes first because it stands to the left. STORAGE at y 700 comes last.
    EXPECT_EQ(texts(lines), (std::vector<std::string>{"B", "KITCHEN", "104", "STORAGE"}));
}

TEST_F(Recognition, FindsNothingOnABlankImage) {
    Canvas canvas(1024, 1024);
    EXPECT_TRUE(read(canvas.rgb()).empty());
}

TEST_F(Recognition, ReadsNoLetterInAnEmptyRing) {
    // Line work only: empty grid bubbles of several sizes and pens, and a wall.
    Canvas canvas(1024, 512);
    canvas.circle(120, 200, 22, 1.5);
    canvas.circle(400, 200, 30, 2);
    canvas.circle(700, 220, 18, 1);
    canvas.line(100, 400, 900, 400, 2);
    // Each line read is its own failure, naming its text, so every stray reading shows.
    for (const auto& line : read(canvas.rgb())) ADD_FAILURE() << "read " << line.text;
}

TEST_F(Recognition, ReadsADecodedPngFile) {
    Canvas canvas(300, 100);
    canvas.text({"NOTE 7", 20, 30, 20});
    auto path = std::filesystem::temp_directory_path() /
                ("ardel-engine-tile-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(canvas.write_png(path.string()));
    auto image = decode_image_file(path.string());
    // The file is removed before the checks, so a failed assertion does not leave it behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(image.has_value()) << image.error();
    // The decoded pixels must equal the rendered ones exactly, so the read below sees the same
    // image the other tests would.
    EXPECT_EQ(image->pixels, canvas.rgb().pixels);
    EXPECT_EQ(texts(read(*image)), (std::vector<std::string>{"NOTE 7"}));
}

}  // namespace
