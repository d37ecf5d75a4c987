// The OCR engine: detection and recognition networks on ONNX Runtime, geometry on OpenCV.
//
// Pipeline, one call per stage: prepare_input -> detect_words -> find_text_lines ->
// recognize_text. Every stage that can fail returns the failure's message.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ardel::ocr::engine {

struct Point {
    float x = 0;
    float y = 0;
};

// Four corners of a (possibly rotated) rectangle, in image pixels.
using Quad = std::array<Point, 4>;

// A decoded image as 8-bit RGB, row after row from the top, height * width * 3 bytes.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Opens and decodes an image file (format from its content/extension, as OpenCV decides)
// and converts it to 8-bit RGB. Refuses, before allocating, an image whose pixels would
// need more than 512 MiB. The message is the decoder's, without any prefix.
std::expected<RgbImage, std::string> decode_image_file(const std::string& path);

// A loaded network. Move-only.
class Model {
  public:
    struct Impl;
    explicit Model(std::unique_ptr<Impl> impl);
    Model(Model&&) noexcept;
    Model& operator=(Model&&) noexcept;
    ~Model();
    Impl& impl() const { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// Loads a network with ONNX Runtime's file loader. The format follows the extension exactly:
// "onnx" is ONNX, "ort" is ONNX Runtime's own format; any other extension (letter case
// included, or none) fails with "unknown model file type". Otherwise the failure is the
// runtime's own message. `threads` is the number of threads one run of the network uses;
// 0 takes OMP_NUM_THREADS or the processors this process may run on.
std::expected<Model, std::string> load_network(const std::string& path, int threads = 0);

// A region found by the detection network: its rotated rectangle and score.
struct WordRegion {
    Quad quad;
    float score = 0;
    // The lettering inside a tag bubble's ring: a label of its own, never part of another.
    bool tag = false;
};

// Regions that share one line, in reading order.
struct TextLine {
    std::vector<WordRegion> words;
};

// One recognised character and its box in image pixels. The engine emits U+0020 where it
// finds a word break (a wide gap between characters, or between two regions of a line).
struct RecognizedChar {
    char32_t ch = 0;
    Quad box;
};
using RecognizedLine = std::vector<RecognizedChar>;

// The image prepared for the networks (opaque to callers).
class PreparedInput {
  public:
    struct Impl;
    explicit PreparedInput(std::unique_ptr<Impl> impl);
    PreparedInput(PreparedInput&&) noexcept;
    PreparedInput& operator=(PreparedInput&&) noexcept;
    ~PreparedInput();
    Impl& impl() const { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

class OcrEngine {
  public:
    struct Impl;
    // Takes the two networks and the recognition network's alphabet (class i is the
    // alphabet's character i-1; class 0 is the CTC blank).
    static std::expected<OcrEngine, std::string> create(Model detection, Model recognition,
                                                        std::string alphabet);
    OcrEngine(OcrEngine&&) noexcept;
    OcrEngine& operator=(OcrEngine&&) noexcept;
    ~OcrEngine();

    std::expected<PreparedInput, std::string> prepare_input(const RgbImage& image) const;
    std::expected<std::vector<WordRegion>, std::string> detect_words(
        const PreparedInput& input) const;
    std::vector<TextLine> find_text_lines(const PreparedInput& input,
                                          std::span<const WordRegion> words) const;
    // One item per text line, same order: nothing, or the recognised characters.
    std::expected<std::vector<std::optional<RecognizedLine>>, std::string> recognize_text(
        const PreparedInput& input, std::span<const TextLine> lines) const;

  private:
    explicit OcrEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The minimum-area rotated rectangle around the corners of the characters' boxes (OpenCV's
// minAreaRect), as its four corners; four corners at the origin when `chars` is empty.
Quad rotated_rect(std::span<const RecognizedChar> chars);

}  // namespace ardel::ocr::engine
