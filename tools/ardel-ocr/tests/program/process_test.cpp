// The built program run as a process from a folder of its own: streams and exit codes.
#include <gtest/gtest.h>

#include "options.h"
#include "sidecar.h"
#include "test_support.h"

namespace ardel::ocr {
namespace {

using testing::TempFolder;

TEST(ProgramProcess, UsageGoesToStandardErrorWithCode64) {
    TempFolder folder;
    const auto program = testing::copy_program(ARDEL_OCR_PROGRAM, folder.path());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--help"}}) {
        const auto result = testing::run_process(program, args);
        EXPECT_EQ(result.exit_code, 64);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, usage_text());
    }
}

TEST(ProgramProcess, LooksForResourcesNextToItsOwnFile) {
    TempFolder folder;
    const auto program = testing::copy_program(ARDEL_OCR_PROGRAM, folder.path());
    auto result = testing::run_process(program, {"tile-000.png"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              error_line("--alphabet <file> is required (no alphabet.txt next to the executable)"));

    testing::write_file(folder.path() / "alphabet.txt", "abc\n");
    result = testing::run_process(program, {"tile-000.png"});
    EXPECT_EQ(result.err, error_line("--rec-model <file> is required (no text-rec-de-vi.onnx "
                                     "next to the executable)"));
    EXPECT_EQ(result.exit_code, 1);
}

// ONNX Runtime's build carries a telemetry client that, unless switched off, writes a log file
// to /tmp and an event database and device id below the home folder whenever its environment
// is created; a junk model is enough to create it.
TEST(ProgramProcess, LoadingModelsWritesNoFile) {
    TempFolder folder;
    TempFolder home;
    const auto program = testing::copy_program(ARDEL_OCR_PROGRAM, folder.path());
    testing::write_file(folder.path() / "alphabet.txt", "abc\n");
    testing::write_file(folder.path() / "text-rec-de-vi.onnx", "not a network");
    testing::write_file(folder.path() / "text-detection.onnx", "not a network");
    std::vector<std::string> environment;
    for (const std::string& entry : testing::current_environment()) {
        if (entry.starts_with("HOME=") || entry.starts_with("USERPROFILE=") ||
            entry.starts_with("ORT_DISABLE_TELEMETRY=")) {
            continue;
        }
        environment.push_back(entry);
    }
    environment.push_back("HOME=" + home.path().string());

    const auto result = testing::run_process(program, {"tile-000.png"}, environment);
    EXPECT_TRUE(result.err.starts_with("Error: \"cannot load model " +
                                       (folder / "text-detection.onnx") + ": "))
        << result.err;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
    const std::filesystem::path log = "/tmp/mat-debug-" + std::to_string(result.pid) + ".log";
    EXPECT_FALSE(std::filesystem::exists(log));
    std::error_code ignored;
    std::filesystem::remove(log, ignored);
}

}  // namespace
}  // namespace ardel::ocr
