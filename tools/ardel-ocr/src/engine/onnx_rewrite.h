// Rewrites of a serialized ONNX model, made before the runtime sees it, that put its activations
// into forms the runtime computes in fewer passes over the data.
//
// The text networks spell each hard-swish activation out as four element-wise steps
// (x * Clip(x + 3, 0, 6) / 6) and wrap it in a learned scalar scale and shift on either side;
// the runtime fuses none of these, and the scalar steps also force its blocked convolution
// layout back to plain rows and again to blocks around every activation. Rewritten:
// - the hard swish becomes HardSigmoid(x; 1/6, 1/2) * x, which the runtime keeps in its blocked
//   layout;
// - a scale and shift (Mul by a scalar constant, then Add of one) right after a convolution is
//   folded into that convolution's weights and bias;
// - one right before a convolution with a 1 x 1 kernel and no padding is folded into that one;
// - any other one feeding convolutions becomes a depthwise 1 x 1 convolution, which stays in the
//   blocked layout;
// - a transposed convolution of stride 2 and a 2 x 2 kernel without padding (an upsampling by 2)
//   becomes a 1 x 1 convolution to four times the channels and a depth-to-space, which the
//   runtime spreads over its threads; a bias, a batch normalization and a Relu or Sigmoid after it
//   go into that convolution.
// Each is the same function up to the rounding of single floats.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ardel::ocr::engine {

struct RewriteCounts {
    int hard_swish = 0;       // hard swishes made HardSigmoid and Mul
    int folded_into_conv = 0;  // scale-and-shift pairs folded into a neighbouring convolution
    int made_conv = 0;         // scale-and-shift pairs made depthwise 1 x 1 convolutions
    int upsampling = 0;        // 2 x 2 transposed convolutions made 1 x 1 ones and a depth-to-space

    int total() const { return hard_swish + folded_into_conv + made_conv + upsampling; }
};

struct RewrittenModel {
    std::string bytes;
    RewriteCounts counts;
};

// The model with the rewrites above made, or nothing when it holds none of the patterns or
// cannot be read safely (malformed bytes, weights in external files, nested graphs): the caller
// then loads the model as it is. A pattern is rewritten only when every intermediate value has
// no other reader and is not an output of the graph, and every constant involved is a float
// tensor of the graph used only there.
std::optional<RewrittenModel> rewrite_activations(std::string_view model);

}  // namespace ardel::ocr::engine
