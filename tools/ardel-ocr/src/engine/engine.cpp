// The engine object: composes the stages and owns the two networks and the alphabet.
#include "engine/engine.h"

#include <opencv2/imgproc.hpp>

#include "engine/network.h"

namespace ardel::ocr::engine {

Model::Model(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

struct PreparedInput::Impl {};
PreparedInput::PreparedInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PreparedInput::PreparedInput(PreparedInput&&) noexcept = default;
PreparedInput& PreparedInput::operator=(PreparedInput&&) noexcept = default;
PreparedInput::~PreparedInput() = default;

struct OcrEngine::Impl {
    Model detection;
    Model recognition;
    std::string alphabet;
};

OcrEngine::OcrEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OcrEngine::OcrEngine(OcrEngine&&) noexcept = default;
OcrEngine& OcrEngine::operator=(OcrEngine&&) noexcept = default;
OcrEngine::~OcrEngine() = default;

std::expected<OcrEngine, std::string> OcrEngine::create(Model detection, Model recognition,
                                                        std::string alphabet) {
    return OcrEngine(std::make_unique<Impl>(
        Impl{std::move(detection), std::move(recognition), std::move(alphabet)}));
}

std::expected<PreparedInput, std::string> OcrEngine::prepare_input(const RgbImage&) const {
    return std::unexpected(std::string("engine stage not built yet"));
}

std::expected<std::vector<WordRegion>, std::string> OcrEngine::detect_words(
    const PreparedInput&) const {
    return std::unexpected(std::string("engine stage not built yet"));
}

std::vector<TextLine> OcrEngine::find_text_lines(const PreparedInput&,
                                                 std::span<const WordRegion>) const {
    return {};
}

std::expected<std::vector<std::optional<RecognizedLine>>, std::string> OcrEngine::recognize_text(
    const PreparedInput&, std::span<const TextLine>) const {
    return std::unexpected(std::string("engine stage not built yet"));
}

Quad rotated_rect(std::span<const RecognizedChar> chars) {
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
