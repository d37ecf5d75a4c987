// Recognition runs on the real networks over small rendered tiles with known text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <sstream>

#include "lib/line_text.h"
#include "sidecar.h"
#include "test_support.h"

namespace ardel::ocr {
namespace {

using nlohmann::ordered_json;
using testing::TempFolder;

const std::filesystem::path kResources = ARDEL_OCR_RESOURCES;

// Where a text was drawn, as the rectangle its glyphs cover.
struct Drawn {
    std::string text;
    cv::Rect rect;
};

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kScale = 1.4;
constexpr int kThickness = 3;

// Draws black text and returns the bounds of its ink (drawn alone on a mask of its own).
Drawn draw_text(cv::Mat& image, const std::string& text, cv::Point origin) {
    cv::putText(image, text, origin, kFont, kScale, cv::Scalar(0, 0, 0), kThickness, cv::LINE_AA);
    cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(0));
    cv::putText(mask, text, origin, kFont, kScale, cv::Scalar(255), kThickness, cv::LINE_AA);
    cv::Mat ink;
    cv::threshold(mask, ink, 64, 255, cv::THRESH_BINARY);
    return {text, cv::boundingRect(ink)};
}

class RecognitionRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_.emplace();
        cv::Mat text(220, 720, CV_8UC3, cv::Scalar(255, 255, 255));
        drawn_.push_back(draw_text(text, "CONCRETE SLAB", {40, 80}));
        drawn_.push_back(draw_text(text, "GRID A-1", {40, 170}));
        cv::imwrite(path("text.png"), text);

        cv::imwrite(path("blank.png"), cv::Mat(200, 300, CV_8UC3, cv::Scalar(255, 255, 255)));

        // Lettering turned 90 degrees, as dimensions often are on drawings.
        cv::Mat across(120, 520, CV_8UC3, cv::Scalar(255, 255, 255));
        draw_text(across, "NORTH WALL", {30, 80});
        cv::Mat turned;
        cv::rotate(across, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        cv::imwrite(path("turned.png"), turned);

        // A tag mostly of signs: kept only while it is at least the minimum height.
        cv::Mat tag(120, 300, CV_8UC3, cv::Scalar(255, 255, 255));
        draw_text(tag, "(1)", {40, 80});
        cv::imwrite(path("tag.png"), tag);

        testing::write_file(path("broken.png"), "this is not a picture");
        testing::write_file(path("terms.json"), R"({"fixes": {"slab": "slabs"}})");
    }
    static void TearDownTestSuite() {
        folder_.reset();
        drawn_.clear();
    }
    static std::string path(std::string_view name) { return *folder_ / name; }

    // Runs with the resources beside the "program", as in an installed copy.
    static ordered_json run_ok(std::vector<std::string> args, int expected_code = 0) {
        std::ostringstream out;
        std::ostringstream err;
        const int code = run_sidecar(args, {kResources, ""}, out, err);
        EXPECT_EQ(code, expected_code) << err.str();
        EXPECT_EQ(err.str(), "");
        const std::string text = out.str();
        EXPECT_TRUE(text.ends_with("}\n")) << text;
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "the report is one line";
        return ordered_json::parse(text);
    }

    static std::vector<std::string> word_texts(const ordered_json& line) {
        std::vector<std::string> words;
        for (const auto& word : line["words"]) words.push_back(word["text"]);
        return words;
    }

    static const ordered_json* find_line(const ordered_json& image, std::string_view text) {
        for (const auto& line : image["lines"]) {
            if (line["text"] == text) return &line;
        }
        return nullptr;
    }

    static inline std::optional<TempFolder> folder_;
    static inline std::vector<Drawn> drawn_;
};

std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST_F(RecognitionRun, ReadsTheTextWithWordsAndBoxesOnIt) {
    const auto report = run_ok({"--no-dict", path("text.png")});
    EXPECT_EQ(keys_of(report),
              (std::vector<std::string>{"version", "images", "skipped", "errors"}));
    EXPECT_EQ(report["version"], 1);
    ASSERT_EQ(report["images"].size(), 1u);
    EXPECT_TRUE(report["skipped"].empty());
    EXPECT_TRUE(report["errors"].empty());
    const auto& image = report["images"][0];
    EXPECT_EQ(keys_of(image), (std::vector<std::string>{"image", "width", "height", "lines"}));
    EXPECT_EQ(image["image"], path("text.png"));
    EXPECT_EQ(image["width"], 720);
    EXPECT_EQ(image["height"], 220);

    const std::vector<std::vector<std::string>> expected_words = {{"CONCRETE", "SLAB"},
                                                                  {"GRID", "A-1"}};
    for (std::size_t i = 0; i < drawn_.size(); ++i) {
        const Drawn& drawn = drawn_[i];
        SCOPED_TRACE(drawn.text);
        const ordered_json* line = find_line(image, drawn.text);
        ASSERT_NE(line, nullptr) << image["lines"].dump();
        EXPECT_EQ(word_texts(*line), expected_words[i]);
        // The line's box lies on the drawn text, within a quarter of the letter height
        // (character boxes come from the network's columns, a few pixels wide each).
        const auto& box = (*line)["bbox"];
        const float kSlack = 0.25f * static_cast<float>(drawn.rect.height);
        EXPECT_NEAR(box["x0"].get<float>(), drawn.rect.x, kSlack);
        EXPECT_NEAR(box["x1"].get<float>(), drawn.rect.x + drawn.rect.width, kSlack);
        EXPECT_NEAR(box["y0"].get<float>(), drawn.rect.y, kSlack);
        EXPECT_NEAR(box["y1"].get<float>(), drawn.rect.y + drawn.rect.height, kSlack);
        // Words follow one another left to right inside the line's box.
        float previous_x1 = -1e9f;
        for (const auto& word : (*line)["words"]) {
            const auto& b = word["bbox"];
            EXPECT_GE(b["x0"].get<float>(), previous_x1 - 2);
            EXPECT_GE(b["x0"].get<float>(), box["x0"].get<float>() - 2);
            EXPECT_LE(b["x1"].get<float>(), box["x1"].get<float>() + 2);
            EXPECT_LT(b["x0"].get<float>(), b["x1"].get<float>());
            previous_x1 = b["x1"].get<float>();
        }
    }
}

TEST_F(RecognitionRun, DictionaryCorrectsTheLineButNotItsWords) {
    const auto report = run_ok({"--dict", path("terms.json"), path("text.png")});
    ASSERT_EQ(report["images"].size(), 1u);
    const ordered_json* line = find_line(report["images"][0], "CONCRETE SLABS");
    ASSERT_NE(line, nullptr) << report.dump();
    EXPECT_EQ(word_texts(*line), (std::vector<std::string>{"CONCRETE", "SLAB"}));

    // --no-dict wins wherever it stands, and --dict as the last argument unsets the path.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--no-dict", "--dict", path("terms.json"), path("text.png")},
          std::vector<std::string>{"--dict", path("terms.json"), path("text.png"), "--dict"}}) {
        const auto uncorrected = run_ok(args);
        ASSERT_EQ(uncorrected["images"].size(), 1u);
        EXPECT_NE(find_line(uncorrected["images"][0], "CONCRETE SLAB"), nullptr)
            << uncorrected.dump();
    }
}

TEST_F(RecognitionRun, SpaceRatioReachesTheLineText) {
    // No gap is wide enough for a ratio of 1000: each line's words run together in its text,
    // while the words themselves stay apart.
    const auto report = run_ok({"--no-dict", "--space-ratio", "1000", path("text.png")});
    ASSERT_EQ(report["images"].size(), 1u);
    const ordered_json* line = find_line(report["images"][0], "CONCRETESLAB");
    ASSERT_NE(line, nullptr) << report.dump();
    EXPECT_EQ(word_texts(*line), (std::vector<std::string>{"CONCRETE", "SLAB"}));
}

TEST_F(RecognitionRun, MinHeightDropsShortLinesOfSigns) {
    auto report = run_ok({"--no-dict", path("tag.png")});
    ASSERT_EQ(report["images"].size(), 1u) << report.dump();
    EXPECT_NE(find_line(report["images"][0], "(1)"), nullptr) << report.dump();

    report = run_ok({"--no-dict", "--min-height", "1000", path("tag.png")});
    ASSERT_EQ(report["skipped"].size(), 1u) << report.dump();
    EXPECT_EQ(report["skipped"][0]["reason"], "blank: 0 character(s)");
}

TEST_F(RecognitionRun, TextTurnedNinetyDegreesIsRead) {
    const auto report = run_ok({"--no-dict", path("turned.png")});
    ASSERT_EQ(report["images"].size(), 1u) << report.dump();
    EXPECT_NE(find_line(report["images"][0], "NORTH WALL"), nullptr) << report.dump();
}

TEST_F(RecognitionRun, EveryPathGivesOneEntryInOrder) {
    const auto report = run_ok({"--no-dict", path("broken.png"), path("blank.png"),
                                path("text.png"), path("missing.png"), path("blank.png")});
    ASSERT_EQ(report["errors"].size(), 2u);
    EXPECT_EQ(report["errors"][0]["image"], path("broken.png"));
    EXPECT_EQ(report["errors"][1]["image"], path("missing.png"));
    for (const auto& entry : report["errors"]) {
        EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"image", "error"}));
        EXPECT_TRUE(entry["error"].get<std::string>().starts_with("cannot read image: "))
            << entry["error"];
        EXPECT_GT(entry["error"].get<std::string>().size(), 19u);
    }
    ASSERT_EQ(report["skipped"].size(), 2u);
    for (const auto& entry : report["skipped"]) {
        EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"image", "reason"}));
        EXPECT_EQ(entry["image"], path("blank.png"));
        EXPECT_EQ(entry["reason"], "blank: 0 character(s)");
    }
    ASSERT_EQ(report["images"].size(), 1u);
    EXPECT_EQ(report["images"][0]["image"], path("text.png"));
}

TEST_F(RecognitionRun, MinimumTextDecidesBetweenImagesAndSkipped) {
    // With 0 nothing is skipped: a blank image is reported without lines.
    auto report = run_ok({"--no-dict", "--min-text", "0", path("blank.png"), path("text.png")});
    ASSERT_EQ(report["images"].size(), 2u);
    EXPECT_TRUE(report["images"][0]["lines"].empty());
    EXPECT_TRUE(report["skipped"].empty());
    std::uint64_t letters = 0;
    for (const auto& line : report["images"][1]["lines"]) {
        letters += count_alnum(line["text"].get<std::string>());
    }
    EXPECT_GE(letters, 18u);  // CONCRETE SLAB GRID A-1

    // Just above what the image holds: skipped, with the count it had.
    report = run_ok({"--no-dict", "--min-text", std::to_string(letters + 1), path("text.png")});
    ASSERT_EQ(report["skipped"].size(), 1u);
    EXPECT_EQ(report["skipped"][0]["reason"],
              "blank: " + std::to_string(letters) + " character(s)");
    report = run_ok({"--no-dict", "--min-text", std::to_string(letters), path("text.png")});
    EXPECT_EQ(report["images"].size(), 1u);
}

TEST_F(RecognitionRun, EveryImageFailingEndsWithCode2) {
    // "-" and "-x" are image paths like any other, here of files that do not exist.
    const auto report = run_ok({"--no-dict", path("broken.png"), "-", "-x"}, 2);
    EXPECT_TRUE(report["images"].empty());
    EXPECT_TRUE(report["skipped"].empty());
    ASSERT_EQ(report["errors"].size(), 3u);
    EXPECT_EQ(report["errors"][1]["image"], "-");
    EXPECT_EQ(report["errors"][2]["image"], "-x");
    EXPECT_EQ(report["errors"][2]["error"],
              "cannot read image: No such file or directory (os error 2)");
}

TEST_F(RecognitionRun, EngineFailureIsTheImagesErrorWithoutPrefix) {
    // The recognition network loads as a detection network (both take N x 3 x H x W) but
    // refuses the detection input, so the image is decoded and then fails inside the engine.
    const auto report = run_ok({"--no-dict", "--detect-model",
                                (kResources / "text-rec-de-vi.onnx").string(), path("text.png")},
                               2);
    ASSERT_EQ(report["errors"].size(), 1u) << report.dump();
    const std::string error = report["errors"][0]["error"];
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(error.starts_with("cannot read image")) << error;
}

TEST_F(RecognitionRun, ReportThatCannotBeWrittenEndsAsAFailure) {
    std::ostringstream out;
    out.setstate(std::ios::badbit);  // as standard output on a full disk
    std::ostringstream err;
    const std::vector<std::string> args = {"--no-dict", path("text.png")};
    EXPECT_EQ(run_sidecar(args, {kResources, ""}, out, err), 1);
    EXPECT_EQ(err.str(), error_line("cannot write the report to standard output"));
}

TEST_F(RecognitionRun, ProgramProcessExitCodes) {
    // The desktop program's arguments: four resource paths and the minimum text.
    const std::vector<std::string> resources = {
        "--alphabet",     (kResources / "alphabet.txt").string(),
        "--rec-model",    (kResources / "text-rec-de-vi.onnx").string(),
        "--detect-model", (kResources / "text-detection.onnx").string(),
        "--dict",         path("terms.json"),
        "--min-text",     "1"};
    struct Case {
        std::vector<std::string> images;
        int exit_code;
    };
    const Case cases[] = {
        {{path("broken.png")}, 2},
        {{path("broken.png"), path("text.png")}, 0},
        {{path("blank.png")}, 0},
    };
    for (const auto& c : cases) {
        auto args = resources;
        args.insert(args.end(), c.images.begin(), c.images.end());
        const auto result = testing::run_process(ARDEL_OCR_PROGRAM, args);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_EQ(result.err, "");
        ASSERT_TRUE(result.out.ends_with("\n"));
        const auto report = ordered_json::parse(result.out);
        EXPECT_EQ(report["images"].size() + report["skipped"].size() + report["errors"].size(),
                  c.images.size());
    }
}

}  // namespace
}  // namespace ardel::ocr
