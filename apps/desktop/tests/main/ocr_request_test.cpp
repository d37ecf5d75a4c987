// The recognition request against a stand-in sidecar: a small script written by each case,
// which reports what it was given and prints what the case needs.
#include "commands/ocr_request.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "ardel/base64.h"
#include "base64_reference.h"
#include "fake_app.h"
#include "main/dispatcher.h"

namespace ardel::desktop {
namespace {

namespace fs = std::filesystem;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "tile body";

std::string base64(std::string_view bytes) {
    return ardel::testing::encode_base64_reference(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// `count` tiles, tile i holding the PNG signature and its own number.
std::vector<std::string> tiles(std::size_t count) {
    std::vector<std::string> images;
    for (std::size_t i = 0; i < count; ++i) images.push_back(base64(kPng + std::to_string(i)));
    return images;
}

using Outcome = std::expected<nlohmann::json, std::string>;

// An outcome as readable text, so that a failing comparison shows what differs.
std::string text_of(const Outcome& outcome) {
    return outcome ? "report " + outcome->dump() : "message " + outcome.error();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program folder holding the stand-in sidecar, a resource folder with the four recognition
// files, an empty source folder, and a temporary folder of its own for the work folders.
class StandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ardel-ocr-request-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* folder : {"program", "resource/ocr", "source", "temp", "seen"})
            fs::create_directories(root_ / folder);
        for (std::string_view name : kOcrModelFiles)
            std::ofstream(root_ / "resource/ocr" / name) << "x";
        folders_ = {root_ / "program", root_ / "resource", root_ / "source"};
        // The stand-in inherits this process's environment: it finds its case folder there.
        setenv("TMPDIR", (root_ / "temp").c_str(), 1);
        setenv("STANDIN_SEEN", (root_ / "seen").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        unsetenv("STANDIN_SEEN");
        fs::remove_all(root_);
    }

    // Writes the stand-in sidecar: it records its arguments, the names in its work folder and
    // its standard input under $STANDIN_SEEN, then runs `body` (sh).
    void sidecar(const std::string& body, fs::perms mode = fs::perms::owner_all) {
        const fs::path program = root_ / "program/ardel-ocr";
        std::ofstream(program) << "#!/bin/sh\n"
                                  "printf '%s\\n' \"$@\" > \"$STANDIN_SEEN/arguments\"\n"
                                  "if [ $# -gt 10 ]; then ls \"$(dirname \"${11}\")\" > \"$STANDIN_SEEN/workspace\"; "
                                  "cp \"${11}\" \"$STANDIN_SEEN/first-tile\"; fi\n"
                                  "cat > \"$STANDIN_SEEN/stdin\"\n"
                               << body << "\n";
        fs::permissions(program, mode);
    }

    std::expected<nlohmann::json, std::string> run(const std::vector<std::string>& images,
                                                   std::optional<std::uint32_t> min_text = {}) {
        auto result = ocr_images(folders_, images, min_text);
        // No request leaves its work folder behind, however it ended.
        EXPECT_TRUE(fs::is_empty(root_ / "temp")) << "a work folder was left behind";
        return result;
    }

    bool sidecar_ran() const { return fs::exists(root_ / "seen/arguments"); }
    std::vector<std::string> sidecar_arguments() const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(root_ / "seen/arguments"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path root_;
    OcrFolders folders_;
};

// Prints a one-entry report whose `version` member is written `version`.
std::string report_with_version(const std::string& version) {
    return "printf '%s\\n' '{\"version\":" + version + ",\"images\":[],\"skipped\":[],\"errors\":[]}'";
}

TEST_F(StandIn, TileCountIsCheckedFirst) {
    sidecar(report_with_version("1"));
    EXPECT_EQ(run({}), std::unexpected(std::string("OCR was asked to read no images.")));
    EXPECT_EQ(run(tiles(65)),
              std::unexpected(std::string("OCR was asked to read 65 images at once; the limit is "
                                          "64 tiles.")));
    // Refused before any lookup: even without a sidecar the count is what is reported.
    fs::remove(root_ / "program/ardel-ocr");
    EXPECT_EQ(run(tiles(65)),
              std::unexpected(std::string("OCR was asked to read 65 images at once; the limit is "
                                          "64 tiles.")));
    EXPECT_FALSE(sidecar_ran());
}

TEST_F(StandIn, SixtyFourTilesGoToOneRunInOrder) {
    sidecar(R"(shift 10
printf '{"version":1,"images":['
sep=''
for tile in "$@"; do printf '%s{"image":"%s","width":1,"height":1,"lines":[]}' "$sep" "$tile"; sep=','; done
printf '],"skipped":[],"errors":[]}\n')");
    auto report = run(tiles(64));
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ((*report)["images"].size(), 64u);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ((*report)["images"][i]["index"], i);
        EXPECT_EQ(fs::path((*report)["images"][i]["image"].get<std::string>()).filename(),
                  tile_file_name(i));
    }
    // The work folder held exactly the 64 tile files, each the decoded bytes of its text.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 64; ++i) names.push_back(tile_file_name(i));
    std::string listing;
    for (const auto& name : names) listing += name + "\n";
    EXPECT_EQ(read_file(root_ / "seen/workspace"), listing);
    EXPECT_EQ(read_file(root_ / "seen/first-tile"), kPng + "0");
}

TEST_F(StandIn, ArgumentsStandardInputAndWorkFolder) {
    sidecar(report_with_version("1"));
    ASSERT_TRUE(run(tiles(2)));
    const auto arguments = sidecar_arguments();
    ASSERT_EQ(arguments.size(), 12u);
    const fs::path ocr = root_ / "resource/ocr";
    const std::vector<std::string> options(arguments.begin(), arguments.begin() + 10);
    EXPECT_EQ(options, (std::vector<std::string>{
                           "--alphabet", (ocr / "alphabet.txt").string(), "--rec-model",
                           (ocr / "text-rec-de-vi.onnx").string(), "--detect-model",
                           (ocr / "text-detection.onnx").string(), "--dict",
                           (ocr / "aec-terms.json").string(), "--min-text", "1"}));
    // Full paths of the tiles in a work folder of the temporary folder named after this
    // process and the time.
    const fs::path first = arguments[10];
    EXPECT_EQ(first.filename(), "tile-000.png");
    EXPECT_EQ(arguments[11], (first.parent_path() / "tile-001.png").string());
    EXPECT_EQ(first.parent_path().parent_path(), root_ / "temp");
    EXPECT_TRUE(std::regex_match(first.parent_path().filename().string(),
                                 std::regex("ardel-ocr-" + std::to_string(getpid()) + "-[1-9][0-9]{18}")))
        << first;
    // Standard input is the null device: the stand-in read nothing and did not wait.
    EXPECT_EQ(read_file(root_ / "seen/stdin"), "");

    ASSERT_TRUE(run(tiles(1), 0));
    EXPECT_EQ(sidecar_arguments()[9], "0");
    ASSERT_TRUE(run(tiles(1), 4294967295u));
    EXPECT_EQ(sidecar_arguments()[9], "4294967295");
}

TEST_F(StandIn, TilesAreCheckedOneByOne) {
    sidecar(report_with_version("1"));
    struct Case {
        const char* name;
        std::vector<std::string> images;
        std::string message;
    };
    auto with = [](std::size_t at, std::string text) {
        auto images = tiles(5);
        images[at] = std::move(text);
        return images;
    };
    const std::string png = base64(kPng);
    const Case cases[] = {
        {"a line break", {png.substr(0, 8) + "\n" + png.substr(8)},
         "tile 0 is not valid base64: Invalid symbol 10, offset 8."},
        {"an empty text", {""}, "tile 0 is not a PNG image."},
        {"tile 3 of 5 not a PNG", with(3, base64("GIF89a, not a PNG")), "tile 3 is not a PNG image."},
        {"seven bytes of the signature", {base64(kPng.substr(0, 7))}, "tile 0 is not a PNG image."},
        {"URL-safe base64", with(4, "-_-_"), "tile 4 is not valid base64: Invalid symbol 45, offset 0."},
        {"unpadded", {png.substr(0, png.find('='))},
         "tile 0 is not valid base64: Invalid padding"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(run(c.images)), text_of(std::unexpected(c.message)));
        EXPECT_FALSE(sidecar_ran());
    }
    // Eight bytes of signature and nothing else are a PNG as far as the request looks.
    EXPECT_TRUE(run({base64(kPng.substr(0, 8))}));
}

TEST_F(StandIn, WhatTheSidecarPrints) {
    const std::string report = R"({"version":1,"images":[],"skipped":[],"errors":[]})";
    // 1,000 characters on standard error, some of them two, three and four bytes long, with
    // the 400th character a four-byte one.
    std::string noise;
    for (int i = 0; i < 399; ++i) noise += (i % 3 == 0) ? "\xc3\xa9" : (i % 3 == 1) ? "\xe2\x82\xac" : "a";
    noise += "\xf0\x9f\x93\x90";  // character 400
    const std::string excerpt = noise;
    for (int i = 0; i < 600; ++i) noise += "\xf0\x9f\x93\x90";
    std::ofstream(root_ / "noise") << noise;

    const std::string not_json = "the OCR engine returned text that is not valid JSON (";
    struct Case {
        const char* name;
        std::string body;
        std::expected<nlohmann::json, std::string> result;
    };
    const Case cases[] = {
        {"blank lines after the report", "printf '%s\\n\\n \\t\\n\\n' '" + report + "'",
         nlohmann::json::parse(report)},
        {"white space of other scripts around it",
         "printf '\\342\\200\\203%s\\302\\240\\n' '" + report + "'", nlohmann::json::parse(report)},
        {"a log line before the report", "echo 'loading models'; echo '" + report + "'",
         std::unexpected(not_json +
                         "parse error at line 1, column 1: syntax error while parsing value - "
                         "invalid literal; last read: 'l'). ")},
        {"nothing, and 1,000 characters on standard error",
         "cat \"" + (root_ / "noise").string() + "\" >&2",
         std::unexpected(not_json +
                         "parse error at line 1, column 1: syntax error while parsing value - "
                         "unexpected end of input; expected '[', '{', or a literal). " + excerpt)},
        {"nothing at all", "exit 0",
         std::unexpected(not_json +
                         "parse error at line 1, column 1: syntax error while parsing value - "
                         "unexpected end of input; expected '[', '{', or a literal). ")},
        {"two values", "echo '" + report + " {}'",
         std::unexpected(not_json +
                         "parse error at line 1, column 52: syntax error while parsing value - "
                         "unexpected '{'; expected end of input). ")},
        {"a fatal error, exit 1",
         "printf 'Error: \"--alphabet <file> is required\"\\n' >&2; exit 1",
         std::unexpected(not_json +
                         "parse error at line 1, column 1: syntax error while parsing value - "
                         "unexpected end of input; expected '[', '{', or a literal). Error: "
                         "\"--alphabet <file> is required\"\n")},
        {"every image failed, exit 2",
         R"(printf '%s\n' '{"version":1,"images":[],"skipped":[],"errors":[{"image":"x/tile-000.png","error":"cannot read image: bad"}]}'; exit 2)",
         nlohmann::json::parse(
             R"({"version":1,"images":[],"skipped":[],"errors":[{"image":"x/tile-000.png","error":"cannot read image: bad","index":0}]})")},
        {"ended by a signal after its report", "echo '" + report + "'; kill -9 $$",
         nlohmann::json::parse(report)},
        {"bytes that are not UTF-8 on standard error", "printf 'bad \\377 byte' >&2",
         std::unexpected(not_json +
                         "parse error at line 1, column 1: syntax error while parsing value - "
                         "unexpected end of input; expected '[', '{', or a literal). bad \xef\xbf\xbd byte")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sidecar(c.body);
        EXPECT_EQ(text_of(run(tiles(1))), text_of(c.result));
    }
}

// Standard output and standard error are read side by side: a sidecar that fills standard
// error far beyond a pipe's buffer before it prints its report does not stall.
TEST_F(StandIn, LargeOutputOnBothStreams) {
    sidecar(R"(head -c 3000000 /dev/zero | tr '\0' e >&2
printf '{"version":1,"images":[{"image":"tile-000.png","width":1,"height":1,"lines":[],"note":"'
head -c 2000000 /dev/zero | tr '\0' o
printf '"}],"skipped":[],"errors":[]}\n'
head -c 3000000 /dev/zero | tr '\0' e >&2)");
    auto report = run(tiles(1));
    ASSERT_TRUE(report) << report.error().substr(0, 200);
    EXPECT_EQ((*report)["images"][0]["note"].get<std::string>().size(), 2000000u);
    EXPECT_EQ((*report)["images"][0]["index"], 0);
}

TEST_F(StandIn, SchemaVersions) {
    struct Case {
        std::string body;
        std::string version;
    };
    const Case cases[] = {
        {report_with_version("2"), "2"},
        {report_with_version("\"1\""), "0"},
        {report_with_version("1.0"), "0"},
        {report_with_version("1e0"), "0"},
        {report_with_version("-1"), "0"},
        {report_with_version("null"), "0"},
        {report_with_version("18446744073709551615"), "18446744073709551615"},
        {"echo '[1]'", "0"},
        {"echo '{\"images\":[]}'", "0"},
        {"echo '\"version\"'", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        sidecar(c.body);
        EXPECT_EQ(run(tiles(1)), std::unexpected("the OCR engine speaks schema version " +
                                                 c.version + ", but this app expects 1. Update the app."));
    }
}

// Which entries get an index: the last segment after "/" and "\" must be tile-, an optional
// plus sign, digits and .png, exactly.
TEST_F(StandIn, TileNamesGiveIndexes) {
    sidecar(R"sh(printf '{"version":1,"images":[{"image":"%s","lines":[]},{"image":"%s","lines":[]}' "${18}" "$STANDIN_SEEN/../tile-3.png"
printf '%s' ',{"image":"tile-7.png"},{"image":"tile-+7.png"},{"image":"C:\\t\\tile-012.png"},{"image":"tile-.png"},{"image":"tile-007.PNG"},{"image":"tile-7.png/"},{"image":"tile--7.png"},{"image":"tile-+.png"},{"image":"tile-7.png.png"},{"image":"tile-18446744073709551615.png"},{"image":"tile-18446744073709551616.png"},{"image":"tile-1 .png"},{"image":7},{"noimage":true},"tile-1.png"],'
printf '%s' '"skipped":[{"image":"tile-0003.png","reason":"blank: 0 character(s)","index":99}],'
printf '%s\n' '"errors":[{"image":"a/tile-2.png","error":"bad","index":"x"},{"image":"tile-2.pngx","error":"bad","index":5}],"extra":{"image":"tile-1.png"}}')sh");
    auto report = run(tiles(8));
    ASSERT_TRUE(report) << report.error();
    auto index_of = [](const nlohmann::json& entry) {
        return entry.is_object() && entry.contains("index") ? entry["index"] : nlohmann::json("none");
    };
    std::vector<nlohmann::json> images;
    for (const auto& entry : (*report)["images"]) images.push_back(index_of(entry));
    const std::uint64_t largest = 18446744073709551615u;
    EXPECT_EQ(images, (std::vector<nlohmann::json>{7, 3, 7, 7, 12, "none", "none", "none", "none",
                                                   "none", "none", largest, "none", "none",
                                                   "none", "none", "none"}));
    EXPECT_EQ((*report)["skipped"][0]["index"], 3);
    EXPECT_EQ((*report)["errors"][0]["index"], 2);
    EXPECT_EQ((*report)["errors"][1]["index"], 5);  // not a tile name: its own index stays
    EXPECT_FALSE((*report)["extra"].contains("index"));
}

TEST_F(StandIn, LookupFailuresComeFirst) {
    // Neither the sidecar nor the dictionary: the sidecar is reported.
    fs::remove(root_ / "resource/ocr/aec-terms.json");
    EXPECT_EQ(run(tiles(1)),
              std::unexpected(std::string(
                  "OCR is not available: the OCR engine (ardel-ocr) is missing from this "
                  "installation. Reinstall the desktop app, or run: "
                  "tools/ardel-ocr/scripts/build-sidecar")));
    sidecar(report_with_version("1"));
    EXPECT_EQ(run(tiles(1)),
              std::unexpected(std::string("OCR is not available: the model file "
                                          "\"aec-terms.json\" is missing from this installation. "
                                          "Reinstall the desktop app.")));
    // Models are looked up in order: with the alphabet gone too, it is the one named.
    fs::remove(root_ / "resource/ocr/alphabet.txt");
    EXPECT_EQ(run(tiles(1)),
              std::unexpected(std::string("OCR is not available: the model file "
                                          "\"alphabet.txt\" is missing from this installation. "
                                          "Reinstall the desktop app.")));
    // A tile that would be refused is not looked at before the lookups.
    EXPECT_TRUE(run({"not base64"}).error().starts_with("OCR is not available: the model file "));
    EXPECT_FALSE(sidecar_ran());
}

TEST_F(StandIn, SystemFailures) {
    // A sidecar that cannot be started: the system's reason, and no work folder left.
    sidecar(report_with_version("1"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(run(tiles(3)),
              std::unexpected(std::string(
                  "could not run the OCR engine: Permission denied (os error 13)")));

    // A temporary folder that is a file: the work folder cannot be made.
    sidecar(report_with_version("1"));
    std::ofstream(root_ / "temp-file") << "x";
    setenv("TMPDIR", (root_ / "temp-file").c_str(), 1);
    EXPECT_EQ(ocr_images(folders_, tiles(1), std::nullopt),
              std::unexpected(std::string(
                  "could not create the OCR workspace: Not a directory (os error 20)")));
    EXPECT_FALSE(sidecar_ran());
}

// The command through the dispatcher: a task on the pool whose reply is the request's.
TEST_F(StandIn, ThroughTheDispatcher) {
    testing::FakeApp app;
    std::optional<framework::CommandReply> reply;
    framework::Invocation call{"ocr_images", nlohmann::json{{"images", tiles(65)}},
                               std::make_unique<testing::CapturedReply>(reply)};
    EXPECT_EQ(dispatch_command(app, call), framework::Dispatch::handled);
    EXPECT_EQ(app.spawned, 1);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, std::unexpected(std::string(
                          "OCR was asked to read 65 images at once; the limit is 64 tiles.")));
}

}  // namespace
}  // namespace ardel::desktop
