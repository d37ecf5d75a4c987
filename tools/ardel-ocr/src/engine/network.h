// The inference seam: a network seen as its input shape and one run from a float tensor.
//
// ONNX Runtime lives behind this interface in onnx_network.cpp alone, so every stage after
// the networks (boxes, lines, CTC decoding) can be tested with fake networks.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace ardel::ocr::engine {

// A dense float tensor, row-major; shape.size() dimensions.
struct Tensor {
    std::vector<std::int64_t> shape;
    std::vector<float> data;

    std::size_t element_count() const {
        std::size_t n = 1;
        for (auto d : shape) n *= static_cast<std::size_t>(d < 0 ? 0 : d);
        return n;
    }
};

// A network's output as the runtime holds it, readable while the call handing it over lasts.
struct TensorView {
    std::span<const std::int64_t> shape;
    std::span<const float> data;
};

class Network {
  public:
    // What reads a run's output in place; returns a message when the output will not do.
    using OutputReader = std::function<std::optional<std::string>(const TensorView&)>;

    virtual ~Network() = default;
    // The declared shape of the first input; -1 marks a dimension that is free.
    virtual std::vector<std::int64_t> input_shape() const = 0;
    // Runs the network on one input and returns its first output, or the runtime's message.
    virtual std::expected<Tensor, std::string> run(const Tensor& input) const = 0;
    // Runs the network on one input and hands its first output to `read` without copying it
    // out of the runtime (large outputs cost their copy and its fresh pages); returns the
    // runtime's message or the reader's. By default through run().
    virtual std::optional<std::string> run_with(const Tensor& input,
                                                const OutputReader& read) const {
        auto output = run(input);
        if (!output) return std::move(output.error());
        return read(TensorView{output->shape, output->data});
    }
};

struct Model::Impl {
    std::unique_ptr<Network> network;
};

// Wraps a network (real or fake) as a Model.
inline Model make_model(std::unique_ptr<Network> network) {
    return Model(std::make_unique<Model::Impl>(Model::Impl{std::move(network)}));
}

// The intra-op thread count for ONNX Runtime: OMP_NUM_THREADS when it holds a positive whole
// number, else the number of processors this process may run on. `omp_num_threads` is that
// variable's value (nullptr when unset).
int intra_op_thread_count(const char* omp_num_threads);

}  // namespace ardel::ocr::engine
