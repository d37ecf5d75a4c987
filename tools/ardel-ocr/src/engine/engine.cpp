// The engine object: composes the four stages and owns the two networks and the alphabet.
#include "engine/engine.h"

#include <cstdlib>
#include <exception>
#include <future>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/detect.h"
#include "engine/lines.h"
#include "engine/network.h"
#include "engine/prepare.h"
#include "engine/recognize.h"

namespace ardel::ocr::engine {

Model::Model(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

PreparedInput::PreparedInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PreparedInput::PreparedInput(PreparedInput&&) noexcept = default;
PreparedInput& PreparedInput::operator=(PreparedInput&&) noexcept = default;
PreparedInput::~PreparedInput() = default;

struct OcrEngine::Impl {
    Model detection;
    Model recognition;
    std::vector<char32_t> alphabet;
    PrepareParams prepare;
    DetectParams detect;
    LineParams lines;
    RecognizeParams recognize;
    int threads = 1;  // the engine's stages spread their work over this many threads
};

OcrEngine::OcrEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OcrEngine::OcrEngine(OcrEngine&&) noexcept = default;
OcrEngine& OcrEngine::operator=(OcrEngine&&) noexcept = default;
OcrEngine::~OcrEngine() = default;

namespace {

// UTF-8 to code points; nothing on malformed input.
std::optional<std::vector<char32_t>> decode_utf8(const std::string& text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) return std::nullopt;
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (n & 0x3F);
        }
        static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        out.push_back(c);
        i += extra + 1;
    }
    return out;
}

// Runs one stage and turns an exception from OpenCV, the runtime or the allocator into the
// stage's failure message: nothing thrown may reach the caller.
template <typename Stage>
auto guarded(Stage stage) -> decltype(stage()) {
    try {
        return stage();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

bool is_image_input(const std::vector<std::int64_t>& shape) {
    return shape.size() == 4 && (shape[1] == 3 || shape[1] < 0);
}

}  // namespace

std::expected<OcrEngine, std::string> OcrEngine::create(Model detection, Model recognition,
                                                        std::string alphabet) {
    auto chars = decode_utf8(alphabet);
    if (!chars) return std::unexpected(std::string("the alphabet is not valid UTF-8"));
    if (!is_image_input(detection.impl().network->input_shape()))
        return std::unexpected(
            std::string("the detection model does not take an N x 3 x H x W image"));
    auto rec_shape = recognition.impl().network->input_shape();
    if (!is_image_input(rec_shape))
        return std::unexpected(
            std::string("the recognition model does not take an N x 3 x H x W image"));
    // The alphabet holds fullwidth twins of the ASCII letters, digits and signs, which look the
    // same on paper; the network picks either. Read them as ASCII, which drawings use.
    for (auto& c : *chars)
        if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
    auto impl = std::make_unique<Impl>(
        Impl{std::move(detection), std::move(recognition), std::move(*chars), {}, {}, {}, {}, 1});
    // A recognition network with a fixed input height is fed crops of that height.
    if (rec_shape[2] > 0) impl->recognize.height = int(rec_shape[2]);
    // Lines are recognised by as many runs at once as there are processors to run them, up to
    // the limit that bounds their memory.
    impl->threads = intra_op_thread_count(std::getenv("OMP_NUM_THREADS"));
    impl->recognize.workers = std::min(RecognizeParams::max_workers, impl->threads);
    // OpenCV's own threads (colour conversion, the engine's parallel passes) follow the same
    // count as the runtime's.
    cv::setNumThreads(impl->threads);
    return OcrEngine(std::move(impl));
}

std::expected<PreparedInput, std::string> OcrEngine::prepare_input(const RgbImage& image) const {
    return guarded([&]() -> std::expected<PreparedInput, std::string> {
        auto prepared = prepare(image, impl_->prepare);
        if (!prepared) return std::unexpected(prepared.error());
        return PreparedInput(std::make_unique<PreparedInput::Impl>(std::move(*prepared)));
    });
}

namespace {

std::expected<std::vector<WordRegion>, std::string> detect_pass(const Network& network,
                                                                const DetectionInput& in,
                                                                cv::Size image_size,
                                                                const DetectParams& params) {
    const auto& in_shape = in.tensor.shape;
    if (in_shape.size() != 4 || in.tensor.data.size() != in.tensor.element_count())
        return std::unexpected(std::string("detection input has an unexpected shape"));
    auto probability = probability_map(network, in.tensor, params);
    if (!probability) return std::unexpected(probability.error());
    return regions_from_probability_map(*probability, in.scale_x, in.scale_y, image_size, params);
}

}  // namespace

std::expected<std::vector<WordRegion>, std::string> OcrEngine::detect_words(
    const PreparedInput& input) const {
    return guarded([&]() -> std::expected<std::vector<WordRegion>, std::string> {
        const auto& in = input.impl();
        if (in.blank) return std::vector<WordRegion>{};
        const Network& network = *impl_->detection.impl().network;
        const DetectParams& params = impl_->detect;
        // The rings and bubbles come from the ink alone: with threads to spare they are found
        // while the network runs (it gains little from more than a few threads).
        struct Rings {
            std::vector<Circle> rings;
            std::vector<WordRegion> bubbles;
        };
        auto rings = std::async(impl_->threads > 1 ? std::launch::async : std::launch::deferred,
                                [&in, &params] {
                                    Rings found{find_rings(in.ink, params), {}};
                                    found.bubbles = find_bubbles(in.ink, found.rings);
                                    return found;
                                });
        auto regions = detect_pass(network, in.detection, in.rgb.size(), params);
        // Leaving this scope waits for the rings (an async future's destructor does).
        if (!regions) return regions;
        const Rings found = rings.get();
        return merge_bubbles(drop_empty_rings(std::move(*regions), in.ink, found.rings, params),
                             found.bubbles);
    });
}

std::vector<TextLine> OcrEngine::find_text_lines(const PreparedInput&,
                                                 std::span<const WordRegion> words) const {
    return group_into_lines(words, impl_->lines);
}

std::expected<std::vector<std::optional<RecognizedLine>>, std::string> OcrEngine::recognize_text(
    const PreparedInput& input, std::span<const TextLine> lines) const {
    return guarded([&] {
        return recognize_lines(input.impl().rgb, input.impl().ink, lines,
                               *impl_->recognition.impl().network, impl_->alphabet,
                               impl_->recognize);
    });
}

Quad rotated_rect(std::span<const RecognizedChar> chars) {
    // OpenCV refuses an empty point set by throwing; no characters have no extent.
    if (chars.empty()) return Quad{};
    std::vector<cv::Point2f> points;
    points.reserve(chars.size() * 4);
    for (const auto& c : chars)
        for (const auto& p : c.box) points.emplace_back(p.x, p.y);
    cv::Point2f corners[4];
    cv::minAreaRect(points).points(corners);
    Quad quad;
    for (int i = 0; i < 4; ++i) quad[i] = {corners[i].x, corners[i].y};
    return quad;
}

}  // namespace ardel::ocr::engine
