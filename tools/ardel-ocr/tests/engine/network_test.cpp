// Loading networks: the extension rule, the runtime's own messages, the thread count.
#include "engine/network.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/engine.h"
#include "onnx_builder.h"

namespace {

using ardel::ocr::engine::intra_op_thread_count;
using ardel::ocr::engine::load_network;
using ardel::ocr::testing::bytes_field;
using ardel::ocr::testing::number_field;

// Each path fails on its name before any file is opened, and all share one message. This covers
// upper or mixed case, a suffix after the extension, an extension on a folder rather than the
// file, a bare ".onnx", a trailing dot and an empty path.
TEST(LoadNetwork, OnlyExactExtensionsNameAFormat) {
    for (const char* path : {"model.ONNX", "model.Onnx", "model.ORT", "model.bin", "model",
                             "model.onnx.bak", "folder.onnx/model", ".onnx", "model.", ""}) {
        SCOPED_TRACE(path);
        auto model = load_network(path);
        ASSERT_FALSE(model.has_value());
        EXPECT_EQ(model.error(), "unknown model file type");
    }
}

// With an accepted extension the failure must come from loading itself: any non-empty message
// other than the extension message passes, so the exact wording is left to the runtime.
TEST(LoadNetwork, OtherwiseReportsTheRuntimesMessage) {
    auto dir =
        std::filesystem::temp_directory_path() / ("ardel-engine-net-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "garbage.onnx") << "this is not a network";
    std::ofstream(dir / "garbage.ort") << "this is not a network either";
    // Closing at once leaves a zero-byte file.
    std::ofstream(dir / "empty.onnx").close();
    // A folder whose name ends in ".onnx" passes the extension rule, unlike "folder.onnx/model" in
    // the previous test, so it fails only when opened.
    std::filesystem::create_directories(dir / "folder.onnx");
    for (auto path : {dir / "missing.onnx", dir / "missing.ort", dir / "garbage.onnx", dir / "garbage.ort",
                      dir / "empty.onnx", dir / "folder.onnx"}) {
        SCOPED_TRACE(path.string());
        auto model = load_network(path.string());
        ASSERT_FALSE(model.has_value());
        EXPECT_FALSE(model.error().empty());
        EXPECT_NE(model.error(), "unknown model file type");
    }
    std::filesystem::remove_all(dir);
}

// A model that casts its 1 x 3 x 2 x 2 float input to the ONNX element type `to`.
std::string cast_model(int to) {
    // Like float_value_info in the builder, except that the element type is a parameter, so the
    // output can be declared with the cast's target type. The shape is always 1, 3, 2, 2.
    auto value_info = [](const std::string& name, int element_type) {
        std::string shape;
        for (int d : {1, 3, 2, 2}) shape += bytes_field(1, number_field(1, std::uint64_t(d)));
        std::string tensor = number_field(1, std::uint64_t(element_type)) + bytes_field(2, shape);
        return bytes_field(1, name) + bytes_field(2, bytes_field(1, tensor));
    };
    // The Cast node's integer `to` attribute, encoded as int_attribute encodes it.
    std::string attribute =
        bytes_field(1, "to") + number_field(3, std::uint64_t(to)) + number_field(20, 2);
    std::string node = bytes_field(1, "x") + bytes_field(2, "y") + bytes_field(4, "Cast") +
                       bytes_field(5, attribute);
    std::string graph = bytes_field(1, node) + bytes_field(2, "g") +
                        bytes_field(11, value_info("x", 1)) + bytes_field(12, value_info("y", to));
    // The same model envelope as GraphBuilder::model at opset 13, with the graph's only input
    // named "x".
    return number_field(1, 8) + bytes_field(7, graph) +
           bytes_field(8, bytes_field(1, "") + number_field(2, 13));
}

// A float-to-float cast must return the input unchanged. The other targets load and run, but their
// output is refused with one message.
TEST(LoadNetwork, RunsAModelAndRefusesAnOutputThatIsNotFloat) {
    auto dir = std::filesystem::temp_directory_path() /
               ("ardel-engine-cast-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The values 0, 0.25 … 2.75 are exact in float, so the float case can compare with EXPECT_EQ
    // rather than a tolerance.
    ardel::ocr::engine::Tensor input{{1, 3, 2, 2}, {}};
    for (int i = 0; i < 12; ++i) input.data.push_back(float(i) / 4);
    struct Case {
        const char* name;
        int to;  // ONNX element type of the output
        const char* error;
    } cases[] = {
        {"float", 1, nullptr},
        {"half float: narrower than float", 10, "the network's output is not a float tensor"},
        {"64-bit integer", 7, "the network's output is not a float tensor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One file per target type, so no case reads a model written by another.
        auto path = dir / (std::string("cast-") + std::to_string(c.to) + ".onnx");
        std::ofstream(path, std::ios::binary) << cast_model(c.to);
        auto model = load_network(path.string());
        ASSERT_TRUE(model.has_value()) << model.error();
        // The loaded network itself; its input shape must match the shape declared for "x".
        const auto& network = *model->impl().network;
        EXPECT_EQ(network.input_shape(), input.shape);
        auto output = network.run(input);
        if (c.error != nullptr) {
            ASSERT_FALSE(output.has_value());
            EXPECT_EQ(output.error(), c.error);
        } else {
            ASSERT_TRUE(output.has_value()) << output.error();
            EXPECT_EQ(output->shape, input.shape);
            EXPECT_EQ(output->data, input.data);
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(IntraOpThreads, FollowsOmpNumThreadsWhenItIsAPositiveNumber) {
    // With no variable set the count is taken from the machine and is at least 1; every rejected
    // value below falls back to this same number.
    int cores = intra_op_thread_count(nullptr);
    EXPECT_GE(cores, 1);
    EXPECT_EQ(intra_op_thread_count("3"), 3);
    EXPECT_EQ(intra_op_thread_count("64"), 64);
    // Leading or trailing spaces are not trimmed, zero and negatives are refused, and
    // "99999999999", past the int range, also falls back rather than wrapping. "64" is accepted
    // even on a machine with fewer cores.
    for (const char* ignored : {"", "0", "-2", "two", "3 ", " 3", "4.5", "99999999999"}) {
        SCOPED_TRACE(ignored);
        EXPECT_EQ(intra_op_thread_count(ignored), cores);
    }
}

}  // namespace
