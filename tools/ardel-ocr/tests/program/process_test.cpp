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

}  // namespace
}  // namespace ardel::ocr
