// The inference seam: a network seen as its input shape and one run from a float tensor.
//
// ONNX Runtime lives behind this interface in onnx_network.cpp alone, so every stage after
// the networks (boxes, lines, CTC decoding) can be tested with fake networks.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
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

class Network {
  public:
    virtual ~Network() = default;
    // The declared shape of the first input; -1 marks a dimension that is free.
    virtual std::vector<std::int64_t> input_shape() const = 0;
    // Runs the network on one input and returns its first output, or the runtime's message.
    virtual std::expected<Tensor, std::string> run(const Tensor& input) const = 0;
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
