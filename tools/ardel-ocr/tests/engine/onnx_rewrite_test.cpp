// Activation rewrites: small hand-built models with each pattern and with near misses that must be
// left alone, checked for what was rewritten and run through the runtime against the same
// arithmetic done here.
#include "engine/onnx_rewrite.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/engine.h"
#include "engine/network.h"
#include "onnx_builder.h"

namespace {

using namespace ardel::ocr::engine;
using ardel::ocr::testing::float_attribute;
using ardel::ocr::testing::GraphBuilder;
using ardel::ocr::testing::int_attribute;
using ardel::ocr::testing::ints_attribute;

// Runs a model through the runtime (as load_network loads it, rewritten) on `input`.
std::vector<float> run_model(const std::string& bytes, const Tensor& input) {
    // The counter makes each file name unique within the process, as the process id does across
    // processes.
    static int serial = 0;
    const auto path = std::filesystem::temp_directory_path() /
                      ("ardel-rewrite-" + std::to_string(::getpid()) + "-" +
                       std::to_string(serial++) + ".onnx");
    std::ofstream(path, std::ios::binary) << bytes;
    auto model = load_network(path.string(), 1);
    // The file is removed right after loading, and the run below still works, so the network needs
    // no file once it is loaded.
    std::filesystem::remove(path);
    EXPECT_TRUE(model.has_value()) << model.error();
    // A failed load returns an empty vector, so the caller's size check fails instead of the run
    // dereferencing nothing.
    if (!model) return {};
    auto output = model->impl().network->run(input);
    EXPECT_TRUE(output.has_value()) << output.error();
    return output ? output->data : std::vector<float>{};
}

// Values from -6 to 6 and beyond, so that both knees of the clip at -3 and 3 are crossed.
Tensor ramp(std::vector<std::int64_t> shape) {
    Tensor t{shape, {}};
    const std::size_t n = t.element_count();
    // n evenly spaced values from -7 to 7 inclusive; for 1 × 2 × 4 × 5 that is 40 values, 14/39 ≈
    // 0.359 apart.
    for (std::size_t i = 0; i < n; ++i) t.data.push_back(-7.0f + 14.0f * float(i) / float(n - 1));
    return t;
}

void expect_near_all(const std::vector<float>& got, const std::vector<float>& want, float tolerance) {
    // ASSERT_NEAR stops at the first mismatch and reports its index, not a flood of failures.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], tolerance) << "at " << i;
}

float clip(float v, float low, float high) { return std::min(high, std::max(low, v)); }

// ---- Hard swish ---------------------------------------------------------------------------

struct SwishCase {
    const char* name;
    std::function<void(GraphBuilder&)> build;  // from "x" to "y"
    std::function<float(float)> expected;
    // Compared with counts.hard_swish; a missing rewrite result counts as 0.
    int rewritten;  // hard swishes expected rewritten
    std::vector<std::string> outputs = {"y"};
};

// The constant `name` holding `value`, as a Constant node or an initializer.
void scalar(GraphBuilder& g, const std::string& name, float value, bool as_node = true) {
    // As a node the constant has rank 0; as an initializer it has shape {1}. The rewrite is shown
    // both forms.
    if (as_node) g.constant(name, {}, {value});
    else g.initializer(name, {1}, {value});
}

// Clip(t, 0 or low, 6 or high) into "c", in the opset's form.
void clip_node(GraphBuilder& g, const std::string& t, float low = 0, float high = 6) {
    // Before opset 11 Clip takes its bounds as attributes; from 11 it takes them as inputs. The
    // constants and the output are always named "low", "high" and "c", so one graph can hold only
    // one clip made this way.
    if (g.opset < 11) {
        g.node("Clip", {t}, {"c"}, {float_attribute("min", low), float_attribute("max", high)});
    } else {
        scalar(g, "low", low);
        scalar(g, "high", high);
        g.node("Clip", {t, "low", "high"}, {"c"});
    }
}

// The exported form x * Clip(x + add, 0, high) / divide, from "x" to "y".
void swish_graph(GraphBuilder& g, float add = 3, float high = 6, float divide = 6) {
    scalar(g, "three", add);
    scalar(g, "six", divide);
    g.node("Add", {"x", "three"}, {"a"});
    clip_node(g, "a", 0, high);
    g.node("Mul", {"x", "c"}, {"m"});
    g.node("Div", {"m", "six"}, {"y"});
}

// Examples: x = 1 gives 1 × 4 / 6 ≈ 0.667, x = -4 gives 0, and x = 4 gives 4 × 6 / 6 = 4.
float hard_swish(float x) { return x * clip(x + 3, 0, 6) / 6; }

TEST(RewriteActivations, HardSwishInItsExportedOrdersAndNearMisses) {
    const SwishCase cases[] = {
        {"x * clip / 6, clip bounds as inputs",
         [](GraphBuilder& g) { swish_graph(g); },
         hard_swish, 1},
        {"clip * x / 6 at opset 9, bounds as attributes, constants as initializers",
         [](GraphBuilder& g) {
             // Opset 9 makes clip_node use attribute bounds.
             g.opset = 9;
             scalar(g, "three", 3, false);
             scalar(g, "six", 6, false);
             // Both Add and Mul have their operands swapped from swish_graph's order, so the match
             // must not depend on operand order.
             g.node("Add", {"three", "x"}, {"a"});
             clip_node(g, "a");
             g.node("Mul", {"c", "x"}, {"m"});
             g.node("Div", {"m", "six"}, {"y"});
         },
         hard_swish, 1},
        {"x * (clip / 6)",
         [](GraphBuilder& g) {
             scalar(g, "three", 3);
             scalar(g, "six", 6);
             g.node("Add", {"x", "three"}, {"a"});
             clip_node(g, "a");
             g.node("Div", {"c", "six"}, {"d"});
             g.node("Mul", {"x", "d"}, {"y"});
         },
         hard_swish, 1},
        {"x * clip * (1/6)",
         [](GraphBuilder& g) {
             scalar(g, "three", 3);
             // 1/6 rounded to float is not exactly one sixth, yet the rewrite is expected to
             // accept it.
             scalar(g, "sixth", float(1.0 / 6.0));
             g.node("Add", {"x", "three"}, {"a"});
             clip_node(g, "a");
             g.node("Mul", {"x", "c"}, {"m"});
             g.node("Mul", {"sixth", "m"}, {"y"});
         },
         hard_swish, 1},
        {"two in a row",
         [](GraphBuilder& g) {
             for (const char* step : {"1", "2"}) {
                 // Every name takes the step's suffix, so the two patterns' constants and
                 // intermediates don't collide; the first writes "y1", which the second reads.
                 const std::string in = step == std::string("1") ? "x" : "y1", s = step;
                 scalar(g, "three" + s, 3);
                 scalar(g, "six" + s, 6);
                 scalar(g, "low" + s, 0);
                 scalar(g, "high" + s, 6);
                 g.node("Add", {in, "three" + s}, {"a" + s});
                 g.node("Clip", {"a" + s, "low" + s, "high" + s}, {"c" + s});
                 g.node("Mul", {in, "c" + s}, {"m" + s});
                 g.node("Div", {"m" + s, "six" + s}, {s == "1" ? "y1" : "y"});
             }
         },
         [](float x) { return hard_swish(hard_swish(x)); }, 2},
        {"near miss: adds 2.5",
         [](GraphBuilder& g) { swish_graph(g, 2.5f); },
         [](float x) { return x * clip(x + 2.5f, 0, 6) / 6; }, 0},
        {"near miss: clips at 5",
         [](GraphBuilder& g) { swish_graph(g, 3, 5); },
         [](float x) { return x * clip(x + 3, 0, 5) / 6; }, 0},
        {"near miss: divides by 5",
         [](GraphBuilder& g) { swish_graph(g, 3, 6, 5); },
         [](float x) { return x * clip(x + 3, 0, 6) / 5; }, 0},
        {"near miss: the clip multiplies another value than the one it was made from",
         [](GraphBuilder& g) {
             scalar(g, "three", 3);
             scalar(g, "six", 6);
             g.node("Relu", {"x"}, {"r"});
             g.node("Add", {"x", "three"}, {"a"});
             clip_node(g, "a");
             g.node("Mul", {"r", "c"}, {"m"});
             g.node("Div", {"m", "six"}, {"y"});
         },
         [](float x) { return std::max(x, 0.0f) * clip(x + 3, 0, 6) / 6; }, 0},
        {"near miss: the sum is also read by another node",
         [](GraphBuilder& g) {
             swish_graph(g);
             // A second reader of the sum means removing the Add would leave "extra" with no
             // input.
             g.node("Relu", {"a"}, {"extra"});
         },
         hard_swish, 0, {"y", "extra"}},
        {"near miss: the clipped value is also an output of the graph",
         [](GraphBuilder& g) { swish_graph(g); },
         hard_swish, 0, {"y", "c"}},
        {"near miss: the constant 3 is a tensor of two",
         [](GraphBuilder& g) {
             // Both values are 3, so the result still equals hard swish. The rewrite takes only a
             // constant of one element, and this one has two.
             g.constant("three", {2, 1, 1}, {3, 3});
             scalar(g, "six", 6);
             g.node("Add", {"x", "three"}, {"a"});
             clip_node(g, "a");
             g.node("Mul", {"x", "c"}, {"m"});
             g.node("Div", {"m", "six"}, {"y"});
         },
         hard_swish, 0},
    };
    // 1 × 2 × 4 × 5 gives 40 values crossing both knees of the clip.
    const Tensor input = ramp({1, 2, 4, 5});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GraphBuilder g;
        c.build(g);
        const std::string model = g.model(input.shape, c.outputs);
        auto rewritten = rewrite_activations(model);
        // rewrite_activations gives no result when nothing matched, so a missing result counts as
        // 0.
        EXPECT_EQ(rewritten ? rewritten->counts.hard_swish : 0, c.rewritten);
        std::vector<float> want;
        for (float v : input.data) want.push_back(c.expected(v));
        // run_model goes through load_network, which rewrites on its own, so this checks the
        // loader's output, matched or not, against plain arithmetic.
        expect_near_all(run_model(model, input), want, 1e-5f);
        // The rewritten bytes are what the runtime was given; run them once more as they are,
        // so that a rewrite the loader fell back from would show here.
        if (rewritten) {
            // A second pass must find nothing: every pattern the first pass saw has been replaced.
            EXPECT_FALSE(rewrite_activations(rewritten->bytes).has_value());
            expect_near_all(run_model(rewritten->bytes, input), want, 1e-5f);
        }
    }
}

// ---- Scale and shift ----------------------------------------------------------------------

// A plain convolution of a 1 x C x H x W input: stride 1, `pad` zeros on every side, `group`
// groups.
std::vector<float> convolve(const Tensor& x, const std::vector<float>& w, std::vector<std::int64_t> wd,
                            const std::vector<float>& bias, int pad, int group) {
    // Output channel o, then row, then column, in one flat vector. c_in is only read to be
    // discarded below.
    const int c_in = int(x.shape[1]), h = int(x.shape[2]), wi = int(x.shape[3]);
    const int c_out = int(wd[0]), per_group = int(wd[1]), kh = int(wd[2]), kw = int(wd[3]);
    // Output size is input + 2·pad − kernel + 1 per axis: a 4 × 5 input with pad 1 and a 3 × 3
    // kernel stays 4 × 5.
    const int oh = h + 2 * pad - kh + 1, ow = wi + 2 * pad - kw + 1;
    std::vector<float> out;
    for (int o = 0; o < c_out; ++o)
        for (int y = 0; y < oh; ++y)
            for (int xx = 0; xx < ow; ++xx) {
                float sum = bias.empty() ? 0.0f : bias[o];
                // The first input channel of o's group. With c_out 2, group 2 and per_group 1, o =
                // 1 reads channel 1.
                const int first = o / (c_out / group) * per_group;
                for (int i = 0; i < per_group; ++i)
                    for (int dy = 0; dy < kh; ++dy)
                        for (int dx = 0; dx < kw; ++dx) {
                            const int sy = y + dy - pad, sx = xx + dx - pad;
                            // Taps that land in the padding read zero, so they add nothing.
                            if (sy < 0 || sx < 0 || sy >= h || sx >= wi) continue;
                            sum += x.data[(std::size_t(first + i) * h + sy) * wi + sx] *
                                   w[((std::size_t(o) * per_group + i) * kh + dy) * kw + dx];
                        }
                out.push_back(sum);
            }
    (void)c_in;
    return out;
}

std::vector<float> weights(std::size_t n, float start) {
    std::vector<float> w;
    // Deterministic, uneven weights that cycle through i % 7 and i % 3. With start 0.2, i = 1
    // gives 0.2 + 0.37 − 0.21 = 0.36.
    for (std::size_t i = 0; i < n; ++i) w.push_back(start + 0.37f * float(i % 7) - 0.21f * float(i % 3));
    return w;
}

struct AffineCase {
    const char* name;
    std::function<void(GraphBuilder&)> build;
    std::function<std::vector<float>(const Tensor&)> expected;
    // The brace lists in the cases below follow RewriteCounts's member order; each of the three
    // checked members is compared separately.
    RewriteCounts counts;
    std::vector<std::string> outputs = {"y"};
};

TEST(RewriteActivations, ScaleAndShiftBesideConvolutionsAndNearMisses) {
    // Both constants hold one element: s with shape {1}, b with rank 0.
    const float s = 0.8f, b = -0.3f;
    const auto w3 = weights(3 * 2 * 3 * 3, -0.5f), w1 = weights(3 * 2, 0.2f);
    const std::vector<float> bias{0.1f, -0.2f, 0.3f};
    // The constant comes first in the Mul. The names "s", "b" and "m" are fixed, so each graph
    // holds one scale and shift.
    auto scale_shift = [=](GraphBuilder& g, const std::string& in, const std::string& out) {
        g.constant("s", {1}, {s});
        g.constant("b", {}, {b});
        g.node("Mul", {"s", in}, {"m"});
        g.node("Add", {"m", "b"}, {out});
    };
    // Applies the scale and shift to the input, for cases where it comes before the convolution.
    auto shifted = [=](const Tensor& x) {
        Tensor t = x;
        for (float& v : t.data) v = v * s + b;
        return t;
    };
    // Applies it to the output, for cases where it comes after.
    auto then_scale_shift = [=](std::vector<float> v) {
        for (float& e : v) e = e * s + b;
        return v;
    };
    const AffineCase cases[] = {
        {"after a 3 x 3 convolution: folded into it",
         [&](GraphBuilder& g) {
             // After the convolution, scaling each output channel's weights by s and giving it
             // bias·s + b reproduces the Mul and Add.
             g.constant("w", {3, 2, 3, 3}, w3);
             g.constant("bias", {3}, bias);
             g.node("Conv", {"x", "w", "bias"}, {"conv"}, {ints_attribute("pads", {1, 1, 1, 1})});
             scale_shift(g, "conv", "y");
         },
         [&](const Tensor& x) { return then_scale_shift(convolve(x, w3, {3, 2, 3, 3}, bias, 1, 1)); },
         {0, 1, 0}},
        {"after a convolution without bias: folded into it",
         [&](GraphBuilder& g) {
             // An initializer this time, and no bias, so the folded convolution must create one.
             g.initializer("w", {3, 2, 1, 1}, w1);
             g.node("Conv", {"x", "w"}, {"conv"});
             scale_shift(g, "conv", "y");
         },
         [&](const Tensor& x) { return then_scale_shift(convolve(x, w1, {3, 2, 1, 1}, {}, 0, 1)); },
         {0, 1, 0}},
        {"before a 1 x 1 convolution without padding: folded into it",
         [&](GraphBuilder& g) {
             // Before an unpadded convolution, every tap reads a shifted value, so the convolution
             // of x·s + b equals one with weights·s and bias plus b times the sum of each output
             // channel's weights.
             scale_shift(g, "x", "t");
             g.constant("w", {3, 2, 1, 1}, w1);
             g.constant("bias", {3}, bias);
             g.node("Conv", {"t", "w", "bias"}, {"y"});
         },
         [&](const Tensor& x) { return convolve(shifted(x), w1, {3, 2, 1, 1}, bias, 0, 1); },
         {0, 1, 0}},
        {"before a padded 3 x 3 convolution: a depthwise convolution of its own",
         [&](GraphBuilder& g) {
             scale_shift(g, "x", "t");
             g.constant("w", {3, 2, 3, 3}, w3);
             // With padding, border outputs read zeros that the shift never touched, so b cannot
             // go into the bias. Instead the counts expect one convolution made for the scale and
             // shift alone, ahead of the given one.
             g.node("Conv", {"t", "w"}, {"y"}, {ints_attribute("pads", {1, 1, 1, 1})});
         },
         [&](const Tensor& x) { return convolve(shifted(x), w3, {3, 2, 3, 3}, {}, 1, 1); },
         {0, 0, 1}},
        {"before a padded 1 x 1 convolution: not folded, the padding sees no shift",
         [&](GraphBuilder& g) {
             scale_shift(g, "x", "t");
             g.constant("w", {3, 2, 1, 1}, w1);
             g.node("Conv", {"t", "w"}, {"y"}, {ints_attribute("pads", {1, 1, 1, 1})});
         },
         [&](const Tensor& x) { return convolve(shifted(x), w1, {3, 2, 1, 1}, {}, 1, 1); },
         {0, 0, 1}},
        {"before a depthwise convolution",
         [&](GraphBuilder& g) {
             scale_shift(g, "x", "t");
             g.constant("w", {2, 1, 3, 3}, weights(18, 0.1f));
             // Two groups of one channel each: weight shape 2 × 1 × 3 × 3, with each output
             // reading only its own input channel.
             g.node("Conv", {"t", "w"}, {"y"}, {ints_attribute("pads", {1, 1, 1, 1}), int_attribute("group", 2)});
         },
         [&](const Tensor& x) { return convolve(shifted(x), weights(18, 0.1f), {2, 1, 3, 3}, {}, 1, 2); },
         {0, 0, 1}},
        {"near miss: the convolution's result is also an output of the graph",
         [&](GraphBuilder& g) {
             // The unscaled result must stay visible as "conv", so folding into the convolution is
             // ruled out and nothing is counted.
             g.constant("w", {3, 2, 3, 3}, w3);
             g.node("Conv", {"x", "w"}, {"conv"}, {ints_attribute("pads", {1, 1, 1, 1})});
             scale_shift(g, "conv", "y");
         },
         [&](const Tensor& x) { return then_scale_shift(convolve(x, w3, {3, 2, 3, 3}, {}, 1, 1)); },
         {0, 0, 0}, {"y", "conv"}},
        {"near miss: the weights are shared with another convolution",
         [&](GraphBuilder& g) {
             // Scaling the shared weights would also change "other".
             g.constant("w", {3, 2, 3, 3}, w3);
             g.node("Conv", {"x", "w"}, {"conv"}, {ints_attribute("pads", {1, 1, 1, 1})});
             g.node("Conv", {"x", "w"}, {"other"}, {ints_attribute("pads", {1, 1, 1, 1})});
             scale_shift(g, "conv", "y");
         },
         [&](const Tensor& x) { return then_scale_shift(convolve(x, w3, {3, 2, 3, 3}, {}, 1, 1)); },
         {0, 0, 0}, {"y", "other"}},
        {"near miss: a scale per channel",
         [&](GraphBuilder& g) {
             // The values match `s`, but a 2 × 1 × 1 constant is a scale per channel, which this
             // rewrite refuses.
             g.constant("s", {2, 1, 1}, {s, s});
             g.constant("b", {}, {b});
             g.node("Mul", {"x", "s"}, {"m"});
             g.node("Add", {"m", "b"}, {"t"});
             g.constant("w", {3, 2, 1, 1}, w1);
             g.node("Conv", {"t", "w"}, {"y"});
         },
         [&](const Tensor& x) { return convolve(shifted(x), w1, {3, 2, 1, 1}, {}, 0, 1); },
         {0, 0, 0}},
        {"near miss: the shifted value is read by a convolution and by another node",
         [&](GraphBuilder& g) {
             // The Relu needs the shifted value itself, so the Mul and Add must stay.
             scale_shift(g, "x", "t");
             g.constant("w", {3, 2, 1, 1}, w1);
             g.node("Conv", {"t", "w"}, {"y"});
             g.node("Relu", {"t"}, {"other"});
         },
         [&](const Tensor& x) { return convolve(shifted(x), w1, {3, 2, 1, 1}, {}, 0, 1); },
         {0, 0, 0}, {"y", "other"}},
    };
    const Tensor input = ramp({1, 2, 4, 5});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GraphBuilder g;
        c.build(g);
        const std::string model = g.model(input.shape, c.outputs);
        auto rewritten = rewrite_activations(model);
        // A missing result counts as zero for every kind.
        const RewriteCounts counts = rewritten ? rewritten->counts : RewriteCounts{};
        EXPECT_EQ(counts.hard_swish, c.counts.hard_swish);
        EXPECT_EQ(counts.folded_into_conv, c.counts.folded_into_conv);
        EXPECT_EQ(counts.made_conv, c.counts.made_conv);
        // A looser tolerance than hard swish's, as each output sums many products.
        expect_near_all(run_model(model, input), c.expected(input), 1e-4f);
    }
}

// ---- Upsamplings --------------------------------------------------------------------------

// A transposed convolution of a 1 x C x H x W input: weight (C, out / group, k, k), `stride`,
// `pad` rows and columns cut from every side, `extra` more rows and columns at the end.
Tensor transpose_convolve(const Tensor& x, const std::vector<float>& w,
                          std::vector<std::int64_t> wd, const std::vector<float>& bias, int stride,
                          int pad = 0, int extra = 0, int group = 1) {
    const int c_in = int(x.shape[1]), h = int(x.shape[2]), wi = int(x.shape[3]);
    const int per_group = int(wd[1]), k = int(wd[2]), c_out = per_group * group;
    // Per axis (in − 1)·stride + k − 2·pad + extra: a 3 × 4 input with stride 2 and k 2 gives 6 ×
    // 8; with extra 1 it gives 7 × 9.
    const int oh = (h - 1) * stride + k - 2 * pad + extra,
              ow = (wi - 1) * stride + k - 2 * pad + extra;
    // Every output first holds its channel's bias; input pixels are then added in.
    Tensor out{{1, c_out, oh, ow}, std::vector<float>(std::size_t(c_out * oh * ow))};
    for (int o = 0; o < c_out; ++o)
        for (std::size_t p = 0; p < std::size_t(oh * ow); ++p)
            out.data[std::size_t(o * oh * ow) + p] = bias.empty() ? 0.0f : bias[std::size_t(o)];
    for (int i = 0; i < c_in; ++i) {
        // The group of input channel i; output channels of group g start at g·per_group.
        const int g = i / (c_in / group);
        for (int y = 0; y < h; ++y)
            for (int xx = 0; xx < wi; ++xx)
                for (int oc = 0; oc < per_group; ++oc)
                    for (int dy = 0; dy < k; ++dy)
                        for (int dx = 0; dx < k; ++dx) {
                            // Each input pixel scatters a k × k block starting at (y·stride − pad,
                            // x·stride − pad); block parts cut off by the padding or past the end
                            // are dropped. With stride 2 and k 2 the blocks tile the output
                            // without overlap.
                            const int ty = y * stride + dy - pad, tx = xx * stride + dx - pad;
                            if (ty < 0 || tx < 0 || ty >= oh || tx >= ow) continue;
                            out.data[(std::size_t(g * per_group + oc) * oh + ty) * ow + tx] +=
                                x.data[(std::size_t(i) * h + y) * wi + xx] *
                                w[((std::size_t(i) * per_group + oc) * k + dy) * k + dx];
                        }
    }
    return out;
}

// `f(value, channel)` applied to every value of a 1 x C x H x W tensor.
Tensor per_channel(Tensor t, const std::function<float(float, std::size_t)>& f) {
    // Channel = flat index / (H·W), which holds only for batch size 1.
    const std::size_t plane = std::size_t(t.shape[2] * t.shape[3]);
    for (std::size_t i = 0; i < t.data.size(); ++i) t.data[i] = f(t.data[i], i / plane);
    return t;
}

struct UpsamplingCase {
    const char* name;
    std::function<void(GraphBuilder&)> build;  // from "x" to "y"
    std::function<Tensor(const Tensor&)> expected;
    int rewritten;  // transposed convolutions expected rewritten
    std::vector<std::string> outputs = {"y"};
};

TEST(RewriteActivations, UpsamplingsByTwoAndNearMisses) {
    // Input 1 x 2 x 3 x 4; the first upsampling to 3 channels, the second to 2.
    const auto w1 = weights(2 * 3 * 2 * 2, -0.4f), w2 = weights(3 * 2 * 2 * 2, 0.3f);
    const std::vector<float> b1{0.1f, -0.2f, 0.05f}, b2{-0.15f, 0.25f};
    // Three channels each, matching the first upsampling's outputs; epsilon is 1e-3 in both the
    // node and the arithmetic.
    const std::vector<float> gamma{1.2f, 0.7f, -0.9f}, beta{0.1f, -0.3f, 0.2f},
        mean{0.05f, -0.1f, 0.4f}, variance{0.8f, 1.5f, 0.3f};
    auto batch_norm = [&](GraphBuilder& g, const std::string& in, const std::string& out) {
        // Scale, mean and variance come from Constant nodes and beta from an initializer, so both
        // constant sources appear in one normalisation.
        g.constant("gamma", {3}, gamma);
        g.initializer("beta", {3}, beta);
        g.constant("mean", {3}, mean);
        g.constant("variance", {3}, variance);
        g.node("BatchNormalization", {in, "gamma", "beta", "mean", "variance"}, {out},
               {float_attribute("epsilon", 1e-3f)});
    };
    auto normalised = [&](const Tensor& t) {
        return per_channel(t, [&](float v, std::size_t c) {
            // (v − mean) / √(variance + ε) · γ + β per channel.
            return (v - mean[c]) / std::sqrt(variance[c] + 1e-3f) * gamma[c] + beta[c];
        });
    };
    auto relu = [](const Tensor& t) {
        return per_channel(t, [](float v, std::size_t) { return std::max(v, 0.0f); });
    };
    auto sigmoid = [](const Tensor& t) {
        return per_channel(t, [](float v, std::size_t) { return 1.0f / (1.0f + std::exp(-v)); });
    };
    // With every attribute spelled out at the values that make it one.
    auto up = [](GraphBuilder& g, const std::string& in, const std::string& w,
                 const std::string& out) {
        // Strides and kernel 2, pads 0, dilations 1 and group 1 spelled out explicitly, so writing
        // a default out must not stop the match.
        g.node("ConvTranspose", {in, w}, {out},
               {ints_attribute("strides", {2, 2}), ints_attribute("kernel_shape", {2, 2}),
                ints_attribute("pads", {0, 0, 0, 0}), ints_attribute("dilations", {1, 1}),
                int_attribute("group", 1)});
    };
    // The detection head's form: an upsampling, its bias added, normalised, Relu, a second one,
    // its bias added, Sigmoid.
    auto head = [&](GraphBuilder& g) {
        g.constant("w1", {2, 3, 2, 2}, w1);
        // A bias of shape 1 × 3 × 1 × 1, one value per channel, added by a separate Add. The
        // second Add below takes its operands in reverse order.
        g.constant("b1", {1, 3, 1, 1}, b1);
        up(g, "x", "w1", "t1");
        g.node("Add", {"t1", "b1"}, {"a1"});
        batch_norm(g, "a1", "n1");
        g.node("Relu", {"n1"}, {"r1"});
        g.constant("w2", {3, 2, 2, 2}, w2);
        g.constant("b2", {1, 2, 1, 1}, b2);
        up(g, "r1", "w2", "t2");
        g.node("Add", {"b2", "t2"}, {"a2"});
        g.node("Sigmoid", {"a2"}, {"y"});
    };
    auto head_expected = [&](const Tensor& x) {
        // The separate bias Adds are modelled by passing the bias into the transposed convolution,
        // which adds it everywhere in the channel just the same.
        const Tensor r1 = relu(normalised(transpose_convolve(x, w1, {2, 3, 2, 2}, b1, 2)));
        return sigmoid(transpose_convolve(r1, w2, {3, 2, 2, 2}, b2, 2));
    };
    auto alone = [&](std::vector<std::string> attributes, std::vector<std::int64_t> wd) {
        // Element counts follow the weight shape: {2, 3, 2, 2} gives 24, {2, 3, 3, 3} gives 54 and
        // {2, 2, 2, 2} gives 16, matching each case's expected arithmetic.
        return [=](GraphBuilder& g) {
            std::size_t n = 1;
            for (auto d : wd) n *= std::size_t(d);
            g.constant("w", wd, weights(n, -0.4f));
            g.node("ConvTranspose", {"x", "w"}, {"y"}, attributes);
        };
    };
    const std::vector<std::int64_t> w1d{2, 3, 2, 2};
    const UpsamplingCase cases[] = {
        {"two in a row with bias, normalisation and activations: one depth-to-space at the end",
         head, head_expected, 2},
        {"one, its bias as an input, normalised: a convolution and a depth-to-space",
         [&](GraphBuilder& g) {
             g.initializer("w", {2, 3, 2, 2}, w1);
             g.constant("b", {3}, b1);
             // Only strides are given; kernel 2 comes from the weights, and the case still counts
             // as an upsampling.
             g.node("ConvTranspose", {"x", "w", "b"}, {"t"}, {ints_attribute("strides", {2, 2})});
             batch_norm(g, "t", "y");
         },
         [&](const Tensor& x) { return normalised(transpose_convolve(x, w1, w1d, b1, 2)); }, 1},
        {"one, then a shift per column, which stays an Add after it",
         [&](GraphBuilder& g) {
             g.constant("w", {2, 3, 2, 2}, w1);
             // One value per output column (8 = (4 − 1)·2 + 2), so it differs within each 2 × 2
             // block and cannot become a per-channel bias.
             g.constant("s", {1, 1, 1, 8}, weights(8, 0.5f));
             up(g, "x", "w", "t");
             g.node("Add", {"t", "s"}, {"y"});
         },
         [&](const Tensor& x) {
             Tensor t = transpose_convolve(x, w1, w1d, {}, 2);
             const auto s = weights(8, 0.5f);
             // i % 8 is the column, as the width of 8 is the last axis.
             for (std::size_t i = 0; i < t.data.size(); ++i) t.data[i] += s[i % 8];
             return t;
         },
         1},
        {"two in a row, the value between also an output of the graph: each on its own",
         [&](GraphBuilder& g) {
             g.constant("w1", {2, 3, 2, 2}, w1);
             up(g, "x", "w1", "t1");
             g.node("Relu", {"t1"}, {"r1"});
             g.constant("w2", {3, 2, 2, 2}, w2);
             // Because "r1" is also a graph output, it must survive, so the two are not merged;
             // each is counted on its own.
             up(g, "r1", "w2", "y");
         },
         [&](const Tensor& x) {
             return transpose_convolve(relu(transpose_convolve(x, w1, w1d, {}, 2)), w2,
                                       {3, 2, 2, 2}, {}, 2);
         },
         2,
         {"y", "r1"}},
        {"near miss: stride 1", alone({ints_attribute("strides", {1, 1})}, w1d),
         [&](const Tensor& x) { return transpose_convolve(x, weights(24, -0.4f), w1d, {}, 1); }, 0},
        {"near miss: no strides given, so stride 1", alone({}, w1d),
         [&](const Tensor& x) { return transpose_convolve(x, weights(24, -0.4f), w1d, {}, 1); }, 0},
        {"near miss: a 3 x 3 kernel",
         alone({ints_attribute("strides", {2, 2}), ints_attribute("pads", {1, 1, 1, 1})},
               {2, 3, 3, 3}),
         [&](const Tensor& x) {
             // Pad 1 with k 3 keeps the usual doubling (3·2 + 3 − 2 − 2 = 6 rows), but blocks
             // overlap, so it is not matched.
             return transpose_convolve(x, weights(54, -0.4f), {2, 3, 3, 3}, {}, 2, 1);
         },
         0},
        {"near miss: padding",
         alone({ints_attribute("strides", {2, 2}), ints_attribute("pads", {1, 1, 1, 1})}, w1d),
         [&](const Tensor& x) { return transpose_convolve(x, weights(24, -0.4f), w1d, {}, 2, 1); },
         0},
        {"near miss: output padding",
         alone({ints_attribute("strides", {2, 2}), ints_attribute("output_padding", {1, 1})}, w1d),
         [&](const Tensor& x) {
             // Output padding adds one row and one column, so the output is 7 × 9.
             return transpose_convolve(x, weights(24, -0.4f), w1d, {}, 2, 0, 1);
         },
         0},
        {"near miss: two groups",
         alone({ints_attribute("strides", {2, 2}), int_attribute("group", 2)}, {2, 2, 2, 2}),
         [&](const Tensor& x) {
             // Two groups of one input channel, each writing two output channels: four channels
             // out.
             return transpose_convolve(x, weights(16, -0.4f), {2, 2, 2, 2}, {}, 2, 0, 0, 2);
         },
         0},
        {"near miss: an output shape given",
         alone({ints_attribute("strides", {2, 2}), ints_attribute("output_shape", {6, 8})}, w1d),
         [&](const Tensor& x) { return transpose_convolve(x, weights(24, -0.4f), w1d, {}, 2); }, 0},
    };
    // 1 × 2 × 3 × 4, so the two upsamplings give 6 × 8 and then 12 × 16.
    const Tensor input = ramp({1, 2, 3, 4});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GraphBuilder g;
        c.build(g);
        const std::string model = g.model(input.shape, c.outputs);
        auto rewritten = rewrite_activations(model);
        // A missing result counts as 0 upsamplings.
        EXPECT_EQ(rewritten ? rewritten->counts.upsampling : 0, c.rewritten);
        const Tensor want = c.expected(input);
        expect_near_all(run_model(model, input), want.data, 1e-4f);
        if (rewritten) {
            // As with hard swish, a second pass finds nothing, and the rewritten bytes run to the
            // same values.
            EXPECT_FALSE(rewrite_activations(rewritten->bytes).has_value());
            expect_near_all(run_model(rewritten->bytes, input), want.data, 1e-4f);
        }
    }
}

// The rewritten bytes themselves, against the encoding written out here field by field: the
// runtime's graph optimisations, and so the engine's results, follow the exact model it is given.
TEST(RewriteActivations, WritesTheExpectedBytes) {
    using ardel::ocr::testing::bytes_field;
    using ardel::ocr::testing::float_tensor;
    using ardel::ocr::testing::float_value_info;
    using ardel::ocr::testing::number_field;
    // A node with a name, which every node the rewrite makes carries.
    auto named_node = [](const std::string& name, const std::string& op, std::vector<std::string> inputs,
                         std::vector<std::string> outputs, std::vector<std::string> attributes = {}) {
        // Unlike GraphBuilder::node, this writes the name (field 3) between the outputs and the op
        // type, matching the nodes the rewrite creates.
        std::string n;
        for (const auto& i : inputs) n += bytes_field(1, i);
        for (const auto& o : outputs) n += bytes_field(2, o);
        n += bytes_field(3, name) + bytes_field(4, op);
        for (const auto& a : attributes) n += bytes_field(5, a);
        return bytes_field(1, n);
    };
    // A model of opset 13 whose graph holds `nodes`, then its name, input and output "y", then
    // `initializers`.
    auto model = [](const std::string& nodes, const std::string& initializers) {
        // Unlike GraphBuilder::model, the initializers come after the output, where the rewrite
        // writes the new ones.
        const std::string graph = nodes + bytes_field(2, "g") +
                                  bytes_field(11, float_value_info("x", {1, 2, 4, 5})) +
                                  bytes_field(12, float_value_info("y")) + initializers;
        return number_field(1, 8) + bytes_field(7, graph) +
               bytes_field(8, bytes_field(1, "") + number_field(2, 13));
    };
    const auto w1 = weights(3 * 2, 0.2f);
    const float s = 0.8f, b = -0.3f;
    std::vector<float> scaled;
    // Each weight times s. With no bias on the convolution, every output channel's new bias is 0·s
    // + b = b, three times.
    for (float w : w1) scaled.push_back(w * s);
    // HardSigmoid with alpha 1/6 and beta 0.5 computes max(0, min(1, x/6 + 0.5)), which is clip(x
    // + 3, 0, 6) / 6, so multiplying by x gives hard swish; at x = 0 the sigmoid is 0.5.
    struct Case {
        const char* name;
        std::function<void(GraphBuilder&)> build;
        std::string expected;
    } cases[] = {
        {"hard swish: its constants dropped, the two new nodes at the sum's place",
         [](GraphBuilder& g) { swish_graph(g); },
         model(named_node("y/hard_sigmoid_1", "HardSigmoid", {"x"}, {"y/hard_sigmoid"},
                          {float_attribute("alpha", float(1.0 / 6.0)), float_attribute("beta", 0.5f)}) +
                   named_node("y/hard_swish", "Mul", {"x", "y/hard_sigmoid"}, {"y"}),
               "")},
        {"scale and shift folded: the new weight and bias last, in the order of their names",
         [&](GraphBuilder& g) {
             g.initializer("w", {3, 2, 1, 1}, w1);
             g.node("Conv", {"x", "w"}, {"conv"});
             g.constant("s", {1}, {s});
             g.constant("b", {}, {b});
             g.node("Mul", {"conv", "s"}, {"m"});
             g.node("Add", {"m", "b"}, {"y"});
         },
         model(bytes_field(1, bytes_field(1, "x") + bytes_field(1, "w/scaled") +
                                  bytes_field(1, "w/shifted_bias") + bytes_field(2, "y") +
                                  bytes_field(4, "Conv")),
               bytes_field(5, float_tensor("w/scaled", {3, 2, 1, 1}, scaled)) +
                   bytes_field(5, float_tensor("w/shifted_bias", {3}, {b, b, b})))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GraphBuilder given;
        c.build(given);
        auto rewritten = rewrite_activations(given.model({1, 2, 4, 5}, {"y"}));
        ASSERT_TRUE(rewritten.has_value());
        // Compared byte for byte, so any reordering of nodes, fields or initializers fails this
        // test.
        EXPECT_EQ(rewritten->bytes, c.expected);
    }
}

TEST(RewriteActivations, LeavesWhatItCannotReadSafely) {
    GraphBuilder swish;
    swish.constant("three", {}, {3});
    swish.constant("six", {}, {6});
    swish.constant("low", {}, {0});
    swish.constant("high", {}, {6});
    swish.node("Add", {"x", "three"}, {"a"});
    swish.node("Clip", {"a", "low", "high"}, {"c"});
    swish.node("Mul", {"x", "c"}, {"m"});
    swish.node("Div", {"m", "six"}, {"y"});
    const std::string model = swish.model({1, 1, 2, 2}, {"y"});
    // The base model is shown to be rewritable first, so each refusal below comes from the damage,
    // not from a missing pattern.
    ASSERT_TRUE(rewrite_activations(model).has_value());

    GraphBuilder nested = swish;
    // An If node whose attribute holds an empty nested graph; only its presence matters here.
    nested.node("If", {"x"}, {"z"}, {ardel::ocr::testing::bytes_field(1, "then_branch") +
                                    ardel::ocr::testing::bytes_field(6, "") +
                                    ardel::ocr::testing::number_field(20, 5)});
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a model", "this is not a network"},
        {"empty", ""},
        {"cut short", model.substr(0, model.size() - 7)},
        {"a nested graph, which may read any value unseen", nested.model({1, 1, 2, 2}, {"y"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unreadable or nested models give no result at all rather than a partial rewrite.
        EXPECT_FALSE(rewrite_activations(c.bytes).has_value());
    }
}

}  // namespace
