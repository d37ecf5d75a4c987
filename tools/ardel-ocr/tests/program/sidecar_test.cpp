// Whole runs without networks: usage, fatal failures and their order, resource defaults.
#include "sidecar.h"

#include <gtest/gtest.h>

#include <sstream>

#include "options.h"
#include "resources.h"
#include "test_support.h"

namespace ardel::ocr {
namespace {

using testing::TempFolder;
using testing::write_file;

// Exit code and everything written to the two streams by a single run_sidecar call.
struct RunResult {
    int code;
    std::string out;
    std::string err;
};

// Runs run_sidecar against in-memory streams, so no child process is started.
RunResult run(const std::vector<std::string>& args, const SidecarEnvironment& environment) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = run_sidecar(args, environment, out, err);
    return {code, out.str(), err.str()};
}

TEST(ErrorLine, QuotesTheMessage) {
    struct Case {
        std::string_view message;
        std::string_view line;
    };
    const Case cases[] = {
        {"unknown option --bogus", "Error: \"unknown option --bogus\"\n"},
        {"cannot read dictionary C:\\ocr\\terms.json: No such file or directory (os error 2)",
         "Error: \"cannot read dictionary C:\\\\ocr\\\\terms.json: No such file or directory (os "
         "error 2)\"\n"},
        {"say \"x\"\tthen\r\nend", "Error: \"say \\\"x\\\"\\tthen\\r\\nend\"\n"},
        {std::string_view("nul\0", 4), "Error: \"nul\\0\"\n"},
        {"bell\x07", "Error: \"bell\\u{7}\"\n"},
        {"Pl\xc3\xa4ne", "Error: \"Pl\xc3\xa4ne\"\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_line(c.message), c.line);
}

// Two fresh folders per test: program stands for the executable's folder, where default resources
// are looked up, and home for the user's home folder.
class SidecarRun : public ::testing::Test {
  protected:
    // A new environment is built on each call from the two folders, with home passed as a string.
    SidecarEnvironment environment() const { return {program.path(), home.path().string()}; }
    // The default "junk" content suffices where only a file's existence matters or where loading
    // it must fail.
    void beside(std::string_view name, std::string_view content = "junk") {
        write_file(program.path() / name, content);
    }
    RunResult run_with(const std::vector<std::string>& args) const {
        return run(args, environment());
    }

    TempFolder program;
    TempFolder home;
};

// Exit code 64 and the usage text on err, with nothing on out. Options are read left to right: a
// valid line without an image shows usage, and -h or --help shows it once reached, even after an
// image or before an unknown option.
TEST_F(SidecarRun, UsageWhenHelpReachedOrNoImage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--no-dict", "--min-text", "0"},
        {"-h"},
        {"a.png", "--help"},
        {"--alphabet", "x", "-h", "--bogus"},
    };
    for (const auto& args : cases) {
        const auto result = run_with(args);
        EXPECT_EQ(result.code, 64);
        EXPECT_EQ(result.err, usage_text());
        EXPECT_EQ(result.out, "");
    }
}

// Exit code 1 and one error line. The first bad option found left to right decides, so "--bogus
// -h" fails before help is seen. "1 " with a trailing space is not a number, and a missing value
// fails too. A bare image fails because the empty program folder has no alphabet.txt.
TEST_F(SidecarRun, FatalFailuresWriteOneErrorLine) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--bogus", "-h"}, "unknown option --bogus"},
        {{"a.png", "--min-text", "x", "-h"}, "--min-text needs a number"},
        {{"a.png", "--space-ratio", "1 "}, "--space-ratio needs a number"},
        {{"a.png", "--min-height"}, "--min-height needs a number"},
        {{"a.png"}, "--alphabet <file> is required (no alphabet.txt next to the executable)"},
    };
    for (const auto& c : cases) {
        const auto result = run_with(c.args);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.err, error_line(c.message));
        EXPECT_EQ(result.out, "");
    }
}

// Default resources are required in a fixed order: alphabet, then recognition model, then
// detection model. Each message appears until the file before it exists.
TEST_F(SidecarRun, MissingResourcesAreRequiredInOrder) {
    const auto fails_with = [this](std::string_view message) {
        const auto result = run_with({"a.png"});
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.err, error_line(message));
        EXPECT_EQ(result.out, "");
    };
    // a folder named like a resource does not count
    std::filesystem::create_directory(program.path() / "alphabet.txt");
    fails_with("--alphabet <file> is required (no alphabet.txt next to the executable)");
    // The folder has to go before a file of the same name can be written.
    std::filesystem::remove(program.path() / "alphabet.txt");
    beside("alphabet.txt", "abc\n");
    fails_with("--rec-model <file> is required (no text-rec-de-vi.onnx next to the executable)");
    beside("text-rec-de-vi.onnx");
    // The home folder holds no detection model either, so it is reported as required.
    fails_with("--detect-model <file> is required (no text-detection.onnx next to the executable)");
}

// An explicit --alphabet path is read as given, so a missing file is a read error, not a
// "required" message.
TEST_F(SidecarRun, GivenPathsAreReadNotLookedUp) {
    beside("text-rec-de-vi.onnx");
    beside("text-detection.onnx");
    const std::string missing = program / "nowhere.txt";
    const auto result = run_with({"a.png", "--alphabet", missing});
    EXPECT_EQ(result.err, error_line("cannot read alphabet " + missing +
                                     ": No such file or directory (os error 2)"));
    EXPECT_EQ(result.code, 1);
}

// The default alphabet beside the program is read too, and its error names that path.
TEST_F(SidecarRun, AlphabetThatIsNotUtf8IsFatal) {
    beside("alphabet.txt", "ab\xff\n");
    beside("text-rec-de-vi.onnx");
    beside("text-detection.onnx");
    const auto result = run_with({"a.png"});
    EXPECT_EQ(result.err, error_line("cannot read alphabet " + (program / "alphabet.txt") +
                                     ": file is not valid UTF-8"));
}

// Both detection models are junk, so the path in the load error shows which one was chosen. The
// home model under .cache is used only when none sits beside the program.
TEST_F(SidecarRun, DetectionModelBesideTheProgramWinsOverHome) {
    beside("alphabet.txt", "abc");
    beside("text-rec-de-vi.onnx");
    const std::string home_model = home_model_path(home.path().string());
    // write_file creates the .cache/ardel-ocr folders under home.
    write_file(home_model, "junk");
    // only the home model: it is the one loaded (and fails, being junk)
    auto result = run_with({"a.png"});
    EXPECT_TRUE(result.err.starts_with("Error: \"cannot load model " + home_model + ": "))
        << result.err;
    // beside the program as well: that one is loaded first
    beside("text-detection.onnx");
    result = run_with({"a.png"});
    EXPECT_TRUE(result.err.starts_with("Error: \"cannot load model " +
                                       (program / "text-detection.onnx") + ": "))
        << result.err;
    EXPECT_EQ(result.code, 1);
}

// Even with a detection model beside the program, --no-detect-model goes straight to the home
// path. Home holds no model here, yet loading is tried and fails naming that path.
TEST_F(SidecarRun, NoDetectModelTakesTheHomePathUnchecked) {
    beside("alphabet.txt", "abc");
    beside("text-rec-de-vi.onnx");
    beside("text-detection.onnx");
    const std::string home_model = home_model_path(home.path().string());
    const auto result = run_with({"a.png", "--no-detect-model"});
    EXPECT_TRUE(result.err.starts_with("Error: \"cannot load model " + home_model + ": "))
        << result.err;
    EXPECT_EQ(result.code, 1);
}

// The recognition model beside the program is junk too, yet the error concerns the detection
// model, so detection is loaded first.
TEST_F(SidecarRun, DetectionModelIsLoadedBeforeRecognition) {
    beside("alphabet.txt", "abc");
    beside("text-rec-de-vi.onnx");
    beside("text-detection.ONNX");
    const std::string detect = program / "text-detection.ONNX";
    const auto result = run_with({"a.png", "--detect-model", detect});
    EXPECT_EQ(result.err, error_line("cannot load model " + detect + ": unknown model file type"));
    EXPECT_EQ(result.out, "");
}

// Without a dictionary option, aec-terms.json beside the program is read. The .bin detection model
// gives a known error right after the dictionary step, so a run that only shows that error passed
// the dictionary.
TEST_F(SidecarRun, DictionaryDefaultsAndOptions) {
    beside("alphabet.txt", "abc");
    beside("text-rec-de-vi.onnx");
    beside("text-detection.bin");  // fails right after the dictionary step
    beside("aec-terms.json", "{not json");
    const std::string detect = program / "text-detection.bin";
    const std::string model_failure =
        error_line("cannot load model " + detect + ": unknown model file type");
    const std::string default_dict = program / "aec-terms.json";

    // the default dictionary beside the program is read, and fails here
    auto result = run_with({"a.png", "--detect-model", detect});
    EXPECT_TRUE(
        result.err.starts_with("Error: \"" + default_dict + ": dictionary is not valid JSON: "))
        << result.err;

    // without a dictionary the run gets as far as the models
    const std::vector<std::vector<std::string>> without = {
        {"a.png", "--detect-model", detect, "--no-dict"},
        {"--no-dict", "--dict", default_dict, "a.png", "--detect-model", detect},
        {"a.png", "--detect-model", detect, "--dict"},
    };
    // --no-dict wins over --dict in either order, and a trailing --dict without a value also
    // leaves out the dictionary.
    for (const auto& args : without) EXPECT_EQ(run_with(args).err, model_failure);

    // a given dictionary that is missing
    const std::string missing = program / "missing.json";
    result = run_with({"a.png", "--detect-model", detect, "--dict", missing});
    EXPECT_EQ(result.err, error_line("cannot read dictionary " + missing +
                                     ": No such file or directory (os error 2)"));
    // a valid dictionary passes
    beside("terms.json", R"(["CONCRETE"])");
    result = run_with({"a.png", "--detect-model", detect, "--dict", program / "terms.json"});
    EXPECT_EQ(result.err, model_failure);
}

}  // namespace
}  // namespace ardel::ocr
