// Recognising one image and turning the engine's lines into report records.
#include "recognize.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "lib/line_text.h"
#include "lib/unicode_text.h"

namespace ardel::ocr {
namespace {

// Axis-aligned bounds of the rectangle that engine::rotated_rect fits around the given characters;
// bounds_of leaves out any coordinate that is not a number.
OcrBox bounds_of_chars(std::span<const engine::RecognizedChar> chars) {
    return bounds_of(engine::rotated_rect(chars));
}

// Runs the engine's four stages; the result holds the recognised lines or the engine's
// message as it words it.
std::expected<std::vector<std::optional<engine::RecognizedLine>>, std::string> run_engine(
    const engine::OcrEngine& engine, const engine::RgbImage& image) {
    // The stages must run in this order: detect_words works on the prepared input, and
    // find_text_lines needs both the input and the words. A failure in prepare_input, detect_words
    // or recognize_text returns that stage's own message unchanged; find_text_lines gives its
    // lines directly and has no failure path here.
    auto input = engine.prepare_input(image);
    if (!input) return std::unexpected(std::move(input.error()));
    auto words = engine.detect_words(*input);
    if (!words) return std::unexpected(std::move(words.error()));
    const auto lines = engine.find_text_lines(*input, *words);
    return engine.recognize_text(*input, lines);
}

// Decodes the image, runs the engine, builds one OcrLine per kept line, then chooses between a
// blank entry and a result. For example, with min_text 5 and kept lines whose corrected texts hold
// 3 letters and digits in all, the entry is an OcrBlankEntry with the reason "blank: 3
// character(s)".
ImageEntry recognize_decoded(const engine::OcrEngine& engine, const TermDictionary& dictionary,
                             const SidecarOptions& options, const std::string& path) {
    // Width and height live outside the inner block because the image is destroyed at its end, but
    // the result still reports them.
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::expected<std::vector<std::optional<engine::RecognizedLine>>, std::string> recognised;
    {
        // The decoded pixels are released as soon as the engine is done with them.
        auto image = engine::decode_image_file(path);
        // Only decoding failures get the "cannot read image: " prefix; engine failures below keep
        // their own wording.
        if (!image) return OcrErrorEntry{path, "cannot read image: " + image.error()};
        width = image->width;
        height = image->height;
        recognised = run_engine(engine, *image);
    }
    if (!recognised) return OcrErrorEntry{path, std::move(recognised.error())};

    std::vector<OcrLine> lines;
    std::uint64_t count = 0;
    for (const auto& item : *recognised) {
        // An empty line has no rectangle and no text; keep_line would drop it anyway.
        if (!item || item->empty()) continue;
        // The OcrLine keeps these words in image coordinates. Only the copy that
        // words_in_reading_frame returns is reframed, and that copy is used just for spacing the
        // line's text.
        std::vector<OcrWord> words = collect_words(*item);
        const OcrBox box = bounds_of_chars(*item);
        const std::string text =
            join_words(words_in_reading_frame(words, *item), options.space_ratio);
        // If every corner's y is not a number, the box keeps y0 = +inf and y1 = -inf, so the
        // height is -inf; the check below turns it into 0.
        float line_height = box.y1 - box.y0;
        if (!(line_height >= 0.0f)) line_height = 0.0f;  // negative or not a number
        // keep_line judges the uncorrected text, so dictionary correction cannot bring back a line
        // that was dropped.
        if (!keep_line(text, line_height, options.min_height)) continue;
        std::string corrected = correct_text(dictionary, text);
        // The blank test counts the corrected text, so a correction that adds or removes letters
        // changes the count.
        count += count_alnum(corrected);
        lines.push_back(OcrLine{std::move(corrected), box, std::move(words)});
    }
    // With min_text 0 this test is never true, so an image is never blank and may give a result
    // with no lines.
    if (count < options.min_text) {
        return OcrBlankEntry{path, "blank: " + std::to_string(count) + " character(s)"};
    }
    return OcrImageResult{path, width, height, std::move(lines)};
}

}  // namespace

// The box starts inverted so that the first usable corner sets both its minimum and its maximum.
// Each axis is handled on its own. For corners (1,2), (3,NaN), (2,5), (0,4) the result is x0 0, x1
// 3, y0 2, y1 5.
OcrBox bounds_of(const engine::Quad& corners) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    OcrBox box{kInfinity, kInfinity, -kInfinity, -kInfinity};
    for (const engine::Point& corner : corners) {
        if (!std::isnan(corner.x)) {
            box.x0 = std::min(box.x0, corner.x);
            box.x1 = std::max(box.x1, corner.x);
        }
        if (!std::isnan(corner.y)) {
            box.y0 = std::min(box.y0, corner.y);
            box.y1 = std::max(box.y1, corner.y);
        }
    }
    return box;
}

std::vector<OcrWord> words_in_reading_frame(std::span<const OcrWord> words,
                                            std::span<const engine::RecognizedChar> line) {
    std::vector<OcrWord> result(words.begin(), words.end());
    // Spaces carry no position of the lettering, so the reading direction runs from the first
    // character that is not a space to the last.
    const auto is_letter = [](const engine::RecognizedChar& c) { return c.ch != U' '; };
    const auto first = std::find_if(line.begin(), line.end(), is_letter);
    const auto last = std::find_if(line.rbegin(), line.rend(), is_letter);
    // A line made only of spaces, or an empty line, has no direction; its words are returned
    // unchanged.
    if (first == line.end()) return result;
    const auto centre = [](const engine::Quad& q) {
        return engine::Point{(q[0].x + q[1].x + q[2].x + q[3].x) / 4,
                             (q[0].y + q[1].y + q[2].y + q[3].y) / 4};
    };
    const engine::Point from = centre(first->box);
    const engine::Point to = centre(last->box);
    const float dx = to.x - from.x;
    const float dy = to.y - from.y;
    // Lines that run across the image are measured as they are.
    if (!(std::abs(dy) > std::abs(dx))) return result;
    // Here |dy| > |dx| >= 0, so length is positive and the division below cannot be by zero.
    const float length = std::hypot(dx, dy);
    const float ux = dx / length;  // reading direction
    const float uy = dy / length;
    for (OcrWord& word : result) {
        const OcrBox b = word.bbox;
        constexpr float kInfinity = std::numeric_limits<float>::infinity();
        OcrBox frame{kInfinity, kInfinity, -kInfinity, -kInfinity};
        // The four corners of the word's axis-aligned box are projected, and the new box bounds
        // those projections.
        for (const auto& [x, y] : {std::pair{b.x0, b.y0}, std::pair{b.x1, b.y0},
                                   std::pair{b.x1, b.y1}, std::pair{b.x0, b.y1}}) {
            // along is the dot product with the reading direction and across is the perpendicular
            // component. For text reading downward (ux 0, uy 1), along = y and across = -x, so a
            // word spanning y 100..140 gets x0 100 and x1 140, and later words get larger x.
            const float along = x * ux + y * uy;
            const float across = y * ux - x * uy;
            frame.x0 = std::min(frame.x0, along);
            frame.x1 = std::max(frame.x1, along);
            frame.y0 = std::min(frame.y0, across);
            frame.y1 = std::max(frame.y1, across);
        }
        word.bbox = frame;
    }
    return result;
}

// Consecutive spaces, and leading or trailing spaces, produce no empty words. For the characters
// "ab  c" the words are "ab" (characters 0 and 1) and "c" (character 4), each bounded by its own
// characters only.
std::vector<OcrWord> collect_words(std::span<const engine::RecognizedChar> line) {
    std::vector<OcrWord> words;
    std::size_t start = 0;
    while (start < line.size()) {
        if (line[start].ch == U' ') {
            ++start;
            continue;
        }
        std::size_t end = start;
        std::string text;
        while (end < line.size() && line[end].ch != U' ')
            unicode::append_utf8(text, line[end++].ch);
        words.push_back(
            OcrWord{std::move(text), bounds_of_chars(line.subspan(start, end - start))});
        start = end;
    }
    return words;
}

ImageEntry recognize_image(const engine::OcrEngine& engine, const TermDictionary& dictionary,
                           const SidecarOptions& options, const std::string& path) {
    // A library that throws on one odd image must not cost the report of the others.
    try {
        // Only std::exception is caught here; its what() text becomes the image's error entry, and
        // the loop goes on to the next image.
        return recognize_decoded(engine, dictionary, options, path);
    } catch (const std::exception& error) {
        return OcrErrorEntry{path, error.what()};
    }
}

// A result goes to images and a blank entry to skipped; any other entry, which can only be an
// OcrErrorEntry, goes to errors. Each list keeps the order of the calls.
void add_entry(OcrReport& report, ImageEntry entry) {
    std::visit(
        [&report](auto&& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, OcrImageResult>) {
                report.images.push_back(std::move(value));
            } else if constexpr (std::is_same_v<T, OcrBlankEntry>) {
                report.skipped.push_back(std::move(value));
            } else {
                report.errors.push_back(std::move(value));
            }
        },
        std::move(entry));
}

}  // namespace ardel::ocr
