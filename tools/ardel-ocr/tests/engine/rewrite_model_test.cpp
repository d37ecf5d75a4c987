// The activation rewrites on the shipped networks: both hold the patterns, and the rewritten
// networks compute what the stored ones do, up to the rounding of single floats.
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ardel/file.h"
#include "engine/onnx_rewrite.h"

namespace {

using ardel::ocr::engine::rewrite_activations;

// The first output of a model on one input, run by the runtime as the bytes stand.
std::vector<float> run(const std::string& bytes, std::vector<std::int64_t> shape, std::vector<float> data) {
    static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "rewrite-test");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(2);
    Ort::Session session(env, bytes.data(), bytes.size(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    const std::string in = session.GetInputNameAllocated(0, allocator).get();
    const std::string out = session.GetOutputNameAllocated(0, allocator).get();
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Value value = Ort::Value::CreateTensor<float>(memory, data.data(), data.size(), shape.data(),
                                                       shape.size());
    const char* in_names[] = {in.c_str()};
    const char* out_names[] = {out.c_str()};
    auto outputs = session.Run(Ort::RunOptions{nullptr}, in_names, &value, 1, out_names, 1);
    const float* result = outputs[0].GetTensorData<float>();
    return {result, result + outputs[0].GetTensorTypeAndShapeInfo().GetElementCount()};
}

TEST(RewriteShippedNetworks, SameOutputsAsStored) {
    struct Case {
        const char* file;
        std::vector<std::int64_t> shape;  // an input of the shapes the engine feeds it
        int hard_swishes;                 // at least this many rewritten
        int upsamplings;                  // the detection head's two 2 x upsamplings
    } cases[] = {
        {"text-detection.onnx", {1, 3, 160, 224}, 20, 2},
        {"text-rec-de-vi.onnx", {3, 3, 48, 160}, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto stored = ardel::read_whole_file(std::string(ARDEL_OCR_RESOURCES) + "/" + c.file);
        ASSERT_TRUE(stored.has_value()) << stored.error();
        auto rewritten = rewrite_activations(*stored);
        ASSERT_TRUE(rewritten.has_value());
        EXPECT_GE(rewritten->counts.hard_swish, c.hard_swishes);
        EXPECT_GT(rewritten->counts.folded_into_conv, 0);
        EXPECT_EQ(rewritten->counts.upsampling, c.upsamplings);
        // Paper-white with dark strokes across it, normalised as the engine normalises.
        std::size_t n = 1;
        for (auto d : c.shape) n *= std::size_t(d);
        std::vector<float> input(n);
        const auto w = std::size_t(c.shape[3]);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t x = i % w, y = i / w % std::size_t(c.shape[2]);
            input[i] = ((x / 3 + y / 5) % 4 == 0) ? -1.9f : 2.1f;
        }
        const auto before = run(*stored, c.shape, input);
        const auto after = run(rewritten->bytes, c.shape, input);
        ASSERT_EQ(before.size(), after.size());
        float largest = 0;
        for (std::size_t i = 0; i < before.size(); ++i)
            largest = std::max(largest, std::fabs(before[i] - after[i]));
        EXPECT_LT(largest, 1e-4f);
    }
}

}  // namespace
