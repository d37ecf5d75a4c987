// Whole-file reads: content as stored, and the OS error text when the path cannot be read.
#include "ardel/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(ReadWholeFile, ReadsEveryByteOrNamesTheOsError) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "ardel-read-whole-file";
    std::filesystem::create_directories(dir);
    std::string content(200000, '\0');  // larger than one read, with NUL and high bytes
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    { std::ofstream(dir / "data.bin", std::ios::binary) << content; }
    { std::ofstream(dir / "empty.bin", std::ios::binary); }

    EXPECT_EQ(ardel::read_whole_file((dir / "data.bin").string()), content);
    EXPECT_EQ(ardel::read_whole_file((dir / "empty.bin").string()), "");
    EXPECT_EQ(ardel::read_whole_file((dir / "missing.bin").string()).error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(ardel::read_whole_file(dir.string()).error(), "Is a directory (os error 21)");
    std::filesystem::remove_all(dir);
}

}  // namespace
