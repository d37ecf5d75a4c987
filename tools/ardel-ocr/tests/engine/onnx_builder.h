// Hand-written ONNX models for tests: the protocol-buffer fields of a small graph.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace ardel::ocr::testing {

// Protocol-buffer varint: seven bits at a time, lowest first, with the high bit set on every byte
// except the last. 300 encodes as 0xAC, 0x02; zero is the single byte 0.
inline std::string varint(std::uint64_t v) {
    std::string out;
    for (; v >= 0x80; v >>= 7) out += char((v & 0x7F) | 0x80);
    return out + char(v);
}
// The key is the field number shifted left three with wire type 0. Signed values arrive cast to
// uint64, so a negative one becomes a ten-byte varint.
inline std::string number_field(int number, std::uint64_t value) {
    return varint(std::uint64_t(number) << 3) + varint(value);
}
// Wire type 2, length-delimited: key, byte count, then the bytes. Used for strings and nested
// messages alike, so messages are built by nesting calls.
inline std::string bytes_field(int number, const std::string& bytes) {
    return varint((std::uint64_t(number) << 3) | 2) + varint(bytes.size()) + bytes;
}
// Wire type 5: the four bytes of the float's bit pattern, lowest first.
inline std::string float_field(int number, float value) {
    std::string out = varint((std::uint64_t(number) << 3) | 5);
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out += char((bits >> (8 * i)) & 0xFF);
    return out;
}

// A float tensor's ValueInfoProto; no shape when `dims` is empty.
inline std::string float_value_info(const std::string& name, std::vector<std::int64_t> dims = {}) {
    // Each dimension is its own nested message holding one number in field 1.
    std::string shape;
    for (auto d : dims) shape += bytes_field(1, number_field(1, std::uint64_t(d)));
    // Element type 1, the same value cast_model's float case uses.
    std::string tensor = number_field(1, 1);
    if (!dims.empty()) tensor += bytes_field(2, shape);
    return bytes_field(1, name) + bytes_field(2, bytes_field(1, tensor));
}

// A float TensorProto, its values as raw little-endian bytes.
inline std::string float_tensor(const std::string& name, std::vector<std::int64_t> dims,
                                const std::vector<float>& values) {
    // Dimensions come first, then the element type, the name in field 8, and finally all values
    // packed into one raw-bytes field 9.
    std::string out;
    for (auto d : dims) out += number_field(1, std::uint64_t(d));
    out += number_field(2, 1) + bytes_field(8, name);
    std::string raw;
    for (float v : values) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) raw += char((bits >> (8 * i)) & 0xFF);
    }
    return out + bytes_field(9, raw);
}

inline std::string float_attribute(const std::string& name, float value) {
    // Each attribute helper ends with field 20, which carries a different constant per helper for
    // the kind of value the attribute holds.
    return bytes_field(1, name) + float_field(2, value) + number_field(20, 1);
}
inline std::string int_attribute(const std::string& name, std::int64_t value) {
    return bytes_field(1, name) + number_field(3, std::uint64_t(value)) + number_field(20, 2);
}
inline std::string ints_attribute(const std::string& name, std::initializer_list<std::int64_t> values) {
    std::string out = bytes_field(1, name);
    // One field 8 entry per value, repeated rather than packed.
    for (auto v : values) out += number_field(8, std::uint64_t(v));
    return out + number_field(20, 7);
}

// A graph built node by node: one float input, any number of float outputs.
struct GraphBuilder {
    // Written into the model's opset import; clip_node in the rewrite test also reads it to choose
    // Clip's form.
    int opset = 13;
    std::string nodes, initializers;

    // Appends the node to `nodes`, so nodes appear in the graph in the order they were added and
    // callers must add each producer before its readers.
    void node(const std::string& op, std::vector<std::string> inputs,
              std::vector<std::string> outputs, std::vector<std::string> attributes = {}) {
        std::string n;
        for (const auto& i : inputs) n += bytes_field(1, i);
        for (const auto& o : outputs) n += bytes_field(2, o);
        n += bytes_field(4, op);
        for (const auto& a : attributes) n += bytes_field(5, a);
        nodes += bytes_field(1, n);
    }
    // A constant as a Constant node.
    void constant(const std::string& name, std::vector<std::int64_t> dims, std::vector<float> values) {
        // The tensor goes into an attribute named "value" whose kind field differs from the other
        // helpers'.
        node("Constant", {}, {name},
             {bytes_field(1, "value") + bytes_field(5, float_tensor(name, dims, values)) +
              number_field(20, 4)});
    }
    // A constant as an initializer of the graph.
    void initializer(const std::string& name, std::vector<std::int64_t> dims, std::vector<float> values) {
        initializers += bytes_field(5, float_tensor(name, dims, values));
    }
    // The graph is laid out as nodes, the name "g", initializers, input "x" with `input_dims`,
    // then one output per name in `outputs`, all without shapes. The input is always "x".
    std::string model(std::vector<std::int64_t> input_dims, std::vector<std::string> outputs) const {
        std::string graph = nodes + bytes_field(2, "g") + initializers +
                            bytes_field(11, float_value_info("x", input_dims));
        for (const auto& o : outputs) graph += bytes_field(12, float_value_info(o));
        return number_field(1, 8) + bytes_field(7, graph) +
               bytes_field(8, bytes_field(1, "") + number_field(2, std::uint64_t(opset)));
    }
};

}  // namespace ardel::ocr::testing
