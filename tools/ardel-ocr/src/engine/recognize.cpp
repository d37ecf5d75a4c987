// Stage 4, recognise text: crops, batched network runs, greedy CTC, characters in the image.
#include "engine/recognize.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <opencv2/imgproc.hpp>

namespace ardel::ocr::engine {

CtcResult decode_ctc(const float* probabilities, int columns, int classes,
                     std::span<const char32_t> alphabet) {
    CtcResult result;
    int previous = 0;
    for (int col = 0; col < columns; ++col) {
        const float* row = probabilities + std::size_t(col) * classes;
        int best = int(std::max_element(row, row + classes) - row);
        float p = row[best];
        if (best != 0 && best == previous && !result.chars.empty() &&
            result.chars.back().last == col - 1) {
            result.chars.back().last = col;
            result.chars.back().probability = std::max(result.chars.back().probability, p);
        } else if (best != 0 && std::size_t(best) <= alphabet.size()) {
            result.chars.push_back({alphabet[best - 1], col, col, p});
        }
        previous = best;
    }
    if (!result.chars.empty()) {
        float sum = 0;
        for (const auto& c : result.chars) sum += c.probability;
        result.confidence = sum / float(result.chars.size());
    }
    return result;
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
    // The widest run of columns without ink in [a, b).
    auto widest_blank = [&](float a, float b) {
        int best = 0, run = 0;
        for (int x = std::max(0, int(std::floor(a))); x < std::min(width, int(std::ceil(b))); ++x) {
            run = has_ink(x) ? 0 : run + 1;
            best = std::max(best, run);
        }
        return float(best);
    };

    // Word breaks: the network's own spaces, and wide blank gaps between two characters. The
    // gap is measured on the ink between the middles of their columns: the network's column
    // spans only say roughly where a glyph sits, not where it ends.
    const float min_gap = params.space_gap * float(crop.height);
    std::vector<bool> space(n), break_after(n, false);
    for (std::size_t i = 0; i < n; ++i) space[i] = chars[i].ch == U' ';
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (space[i] || space[i + 1]) continue;
        float gap = width > 0 ? widest_blank((lo[i] + hi[i]) / 2, (lo[i + 1] + hi[i + 1]) / 2)
                              : lo[i + 1] - hi[i];
        break_after[i] = gap > min_gap;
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
    auto box = [&](float a, float b) {
        a = std::clamp(a * scale, 0.0f, frame.length);
        b = std::clamp(b * scale, a, frame.length);
        return Quad{from_cv(frame.at(a, 0)), from_cv(frame.at(b, 0)),
                    from_cv(frame.at(b, frame.thickness)), from_cv(frame.at(a, frame.thickness))};
    };
    RecognizedLine line;
    for (std::size_t i = 0; i < n; ++i) {
        if (space[i]) {
            // The network's own space spans the gap between its neighbours.
            if (!line.empty() && line.back().ch != U' ')
                line.push_back({U' ', box(right[i - 1], left[i + 1])});
            continue;
        }
        line.push_back({chars[i].ch, box(left[i], right[i])});
        if (break_after[i]) line.push_back({U' ', box(right[i], left[i + 1])});
    }
    return line;
}

std::vector<std::uint8_t> ink_columns(const cv::Mat& rgb_crop) {
    cv::Mat gray;
    cv::cvtColor(rgb_crop, gray, cv::COLOR_RGB2GRAY);
    double darkest = 0, lightest = 0;
    cv::minMaxLoc(gray, &darkest, &lightest);
    // Glyphs stand out by far more than this from the paper; less is noise or an empty cut.
    if (lightest - darkest < 48) return {};
    const double threshold = (darkest + lightest) / 2;
    // Every row counts: the bars of T, L and E sit at the very top and bottom of a tight cut.
    std::vector<std::uint8_t> ink(std::size_t(gray.cols), 0);
    for (int y = 0; y < gray.rows; ++y) {
        const std::uint8_t* row = gray.ptr<std::uint8_t>(y);
        for (int x = 0; x < gray.cols; ++x)
            if (row[x] < threshold) ink[std::size_t(x)] = 1;
    }
    return ink;
}

std::vector<std::vector<std::size_t>> plan_batches(std::span<const int> widths,
                                                   const RecognizeParams& params) {
    std::vector<std::size_t> order(widths.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return widths[a] < widths[b]; });
    std::vector<std::vector<std::size_t>> batches;
    for (std::size_t i : order) {
        if (batches.empty() || int(batches.back().size()) >= params.max_batch ||
            widths[i] > widths[batches.back().front()] * params.batch_width_ratio)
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
    return crop;
}

}  // namespace

std::expected<std::vector<std::optional<RecognizedLine>>, std::string> recognize_lines(
    const cv::Mat& rgb, std::span<const TextLine> lines, const Network& network,
    std::span<const char32_t> alphabet, const RecognizeParams& params) {
    // Every reading to try: per line, per direction, one crop per region.
    struct Reading {
        std::size_t line;
        Direction direction;
        std::vector<std::size_t> crops;  // in reading order
    };
    std::vector<Crop> crops;
    std::vector<Reading> readings;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const auto& words = lines[l].words;
        if (words.empty()) continue;
        std::vector<cv::RotatedRect> rects;
        bool tall = true, turned = true;
        for (const auto& w : words) {
            rects.push_back(rect_of(w.quad));
            TextFrame f = long_frame(rects.back());
            tall = tall && is_tall(rects.back());
            turned = turned && f.length >= params.turned_aspect * f.thickness;
        }
        std::vector<Direction> directions{Direction::upright};
        if (tall)
            directions = turned ? std::vector{Direction::down, Direction::up}
                                : std::vector{Direction::upright, Direction::down, Direction::up};
        for (Direction d : directions) {
            Reading reading{l, d, {}};
            cv::Point2f dv = direction_vector(d);
            std::vector<std::pair<float, TextFrame>> frames;
            for (const auto& rect : rects) {
                TextFrame f =
                    d == Direction::upright && !tall ? long_frame(rect) : frame_along(rect, dv);
                if (f.thickness < 1 || f.length < 1) continue;
                frames.emplace_back(f.center.dot(dv), f);
            }
            std::stable_sort(frames.begin(), frames.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [key, f] : frames) {
                reading.crops.push_back(crops.size());
                crops.push_back(cut(rgb, f, params));
            }
            readings.push_back(std::move(reading));
        }
    }

    // Run the network over batches of crops of similar width.
    std::vector<int> widths;
    for (const auto& c : crops) widths.push_back(std::max(c.width, params.min_width));
    for (const auto& batch : plan_batches(widths, params)) {
        int batch_width = 0;
        for (std::size_t i : batch) batch_width = std::max(batch_width, widths[i]);
        const int h = params.height;
        Tensor input;
        input.shape = {std::int64_t(batch.size()), 3, h, batch_width};
        // Padding is 0 after normalisation, mid grey, as the network saw in training.
        input.data.assign(input.element_count(), 0.0f);
        for (std::size_t b = 0; b < batch.size(); ++b) {
            const Crop& crop = crops[batch[b]];
            float* base = input.data.data() + b * 3 * std::size_t(h) * batch_width;
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row = crop.pixels.ptr<std::uint8_t>(y);
                for (int x = 0; x < crop.width; ++x)
                    for (int c = 0; c < 3; ++c) {
                        // Channels in B, G, R order, the order the network was trained on;
                        // values scaled to [-1, 1].
                        float v = row[3 * x + (2 - c)] / 127.5f - 1.0f;
                        base[(std::size_t(c) * h + y) * batch_width + x] = v;
                    }
            }
        }
        auto output = network.run(input);
        if (!output) return std::unexpected(output.error());
        if (output->shape.size() != 3 || output->shape[0] != std::int64_t(batch.size()) ||
            output->shape[1] <= 0 || output->shape[2] <= 0)
            return std::unexpected(std::string("recognition output has an unexpected shape"));
        const int columns = int(output->shape[1]), classes = int(output->shape[2]);
        const float pixels_per_column = float(batch_width) / float(columns);
        for (std::size_t b = 0; b < batch.size(); ++b) {
            Crop& crop = crops[batch[b]];
            // Only the columns that see the crop itself, not the padding after it.
            int own = std::min(columns, int(std::ceil(crop.width / pixels_per_column)));
            crop.result = decode_ctc(output->data.data() + b * std::size_t(columns) * classes, own,
                                     classes, alphabet);
            crop.columns.height = params.height;
            crop.columns.pixels_per_column = pixels_per_column;
            crop.columns.length_per_pixel = crop.frame.length / float(crop.width);
            crop.columns.ink = ink_columns(crop.pixels);
        }
    }

    // Per line, keep the most confident direction and assemble its characters.
    std::vector<std::optional<RecognizedLine>> out(lines.size());
    std::vector<float> best_score(lines.size(), -1);
    for (const auto& reading : readings) {
        float sum = 0;
        std::size_t count = 0;
        for (std::size_t i : reading.crops) {
            for (const auto& c : crops[i].result.chars) sum += c.probability;
            count += crops[i].result.chars.size();
        }
        float score = count ? sum / float(count) : 0;
        if (score <= best_score[reading.line]) continue;
        best_score[reading.line] = score;
        RecognizedLine line;
        for (std::size_t i : reading.crops) {
            RecognizedLine part =
                place_characters(crops[i].result, crops[i].frame, crops[i].columns, params);
            if (part.empty()) continue;
            // Two regions of one line are two words.
            if (!line.empty()) {
                const Quad& a = line.back().box;
                const Quad& b = part.front().box;
                line.push_back({U' ', Quad{a[1], b[0], b[3], a[2]}});
            }
            line.insert(line.end(), part.begin(), part.end());
        }
        out[reading.line] = line.empty() ? std::nullopt : std::optional(std::move(line));
    }
    return out;
}

}  // namespace ardel::ocr::engine
