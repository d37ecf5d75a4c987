// Loading networks: the extension rule, the runtime's own messages, the thread count.
#include "engine/network.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/engine.h"

namespace {

using ardel::ocr::engine::intra_op_thread_count;
using ardel::ocr::engine::load_network;

TEST(LoadNetwork, OnlyExactExtensionsNameAFormat) {
    for (const char* path : {"model.ONNX", "model.Onnx", "model.ORT", "model.bin", "model",
                             "model.onnx.bak", "folder.onnx/model", ".onnx", "model.", ""}) {
        SCOPED_TRACE(path);
        auto model = load_network(path);
        ASSERT_FALSE(model.has_value());
        EXPECT_EQ(model.error(), "unknown model file type");
    }
}

TEST(LoadNetwork, OtherwiseReportsTheRuntimesMessage) {
    auto dir =
        std::filesystem::temp_directory_path() / ("ardel-engine-net-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "garbage.onnx") << "this is not a network";
    std::ofstream(dir / "garbage.ort") << "this is not a network either";
    for (auto path :
         {dir / "missing.onnx", dir / "missing.ort", dir / "garbage.onnx", dir / "garbage.ort"}) {
        SCOPED_TRACE(path.string());
        auto model = load_network(path.string());
        ASSERT_FALSE(model.has_value());
        EXPECT_FALSE(model.error().empty());
        EXPECT_NE(model.error(), "unknown model file type");
    }
    std::filesystem::remove_all(dir);
}

TEST(IntraOpThreads, FollowsOmpNumThreadsWhenItIsAPositiveNumber) {
    int cores = intra_op_thread_count(nullptr);
    EXPECT_GE(cores, 1);
    EXPECT_EQ(intra_op_thread_count("3"), 3);
    EXPECT_EQ(intra_op_thread_count("64"), 64);
    for (const char* ignored : {"", "0", "-2", "two", "3 ", " 3", "4.5", "99999999999"}) {
        SCOPED_TRACE(ignored);
        EXPECT_EQ(intra_op_thread_count(ignored), cores);
    }
}

}  // namespace
