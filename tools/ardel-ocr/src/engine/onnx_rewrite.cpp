// Activation rewrites of an ONNX model, read and written in the protocol-buffer wire format.
//
// Only the messages and fields the rewrites look at are decoded (ModelProto's graph and opset
// imports; GraphProto's nodes, initializers, inputs, outputs and value infos; NodeProto,
// AttributeProto, TensorProto); every other field is copied through byte for byte.
#include "engine/onnx_rewrite.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace ardel::ocr::engine {
namespace {

// ---- Wire format --------------------------------------------------------------------------

// Buffers at least this large are faulted in at once (prefault).
constexpr std::size_t kPrefaultBytes = std::size_t(64) << 10;

enum WireType : std::uint8_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

struct Field {
    std::uint32_t number = 0;
    WireType type = kVarint;
    std::uint64_t value = 0;  // a varint's or fixed field's value
    std::string_view bytes;   // a length-delimited field's payload
    std::string_view whole;   // the field's whole encoding, tag included
};

bool read_varint(std::string_view& in, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (in.empty()) return false;
        const auto byte = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        value |= std::uint64_t(byte & 0x7F) << shift;
        if (byte < 0x80) return true;
    }
    return false;
}

std::uint64_t little_endian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The fields of one message, or nothing when its bytes are not well formed.
std::optional<std::vector<Field>> read_fields(std::string_view in) {
    std::vector<Field> fields;
    while (!in.empty()) {
        const char* start = in.data();
        std::uint64_t tag = 0;
        if (!read_varint(in, tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1FFFFFFF) return std::nullopt;
        Field field;
        field.number = std::uint32_t(tag >> 3);
        field.type = WireType(tag & 7);
        switch (tag & 7) {
            case kVarint:
                if (!read_varint(in, field.value)) return std::nullopt;
                break;
            case kFixed64:
            case kFixed32: {
                const std::size_t size = (tag & 7) == kFixed64 ? 8 : 4;
                if (in.size() < size) return std::nullopt;
                field.value = little_endian(in.substr(0, size));
                in.remove_prefix(size);
                break;
            }
            case kBytes: {
                std::uint64_t size = 0;
                if (!read_varint(in, size) || size > in.size()) return std::nullopt;
                field.bytes = in.substr(0, size);
                in.remove_prefix(size);
                break;
            }
            default:  // groups, which ONNX does not use
                return std::nullopt;
        }
        field.whole = std::string_view(start, std::size_t(in.data() - start));
        fields.push_back(field);
    }
    return fields;
}

void put_varint(std::string& out, std::uint64_t value) {
    for (; value >= 0x80; value >>= 7) out += char((value & 0x7F) | 0x80);
    out += char(value);
}

void put_tag(std::string& out, std::uint32_t number, WireType type) {
    put_varint(out, (std::uint64_t(number) << 3) | type);
}

void put_number(std::string& out, std::uint32_t number, std::uint64_t value) {
    put_tag(out, number, kVarint);
    put_varint(out, value);
}

void put_bytes(std::string& out, std::uint32_t number, std::string_view bytes) {
    put_tag(out, number, kBytes);
    put_varint(out, bytes.size());
    out += bytes;
}

void put_float_bits(std::string& out, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out += char((bits >> (8 * i)) & 0xFF);
}

void put_float(std::string& out, std::uint32_t number, float value) {
    put_tag(out, number, kFixed32);
    put_float_bits(out, value);
}

// A repeated integer field, packed or one value per field.
bool read_ints(const Field& field, std::vector<std::int64_t>& out) {
    if (field.type == kVarint) {
        out.push_back(std::int64_t(field.value));
        return true;
    }
    if (field.type != kBytes) return false;
    std::string_view in = field.bytes;
    while (!in.empty()) {
        std::uint64_t value = 0;
        if (!read_varint(in, value)) return false;
        out.push_back(std::int64_t(value));
    }
    return true;
}

// ---- ONNX messages ------------------------------------------------------------------------

// Field numbers of the ONNX messages read here.
namespace model_field { constexpr std::uint32_t graph = 7, opset_import = 8; }
namespace opset_field { constexpr std::uint32_t domain = 1, version = 2; }
namespace graph_field {
constexpr std::uint32_t node = 1, initializer = 5, input = 11, output = 12, value_info = 13;
}
namespace node_field {
constexpr std::uint32_t input = 1, output = 2, name = 3, op_type = 4, attribute = 5, domain = 7;
}
namespace attribute_field {
constexpr std::uint32_t name = 1, f = 2, i = 3, s = 4, t = 5, g = 6, ints = 8, graphs = 11, type = 20;
}
namespace tensor_field {
constexpr std::uint32_t dims = 1, data_type = 2, segment = 3, float_data = 4, name = 8,
                        raw_data = 9, external_data = 13, data_location = 14;
}
constexpr std::uint64_t kFloatType = 1;              // TensorProto.DataType FLOAT
// AttributeProto.AttributeType
constexpr std::uint64_t kAttributeFloat = 1, kAttributeInt = 2, kAttributeString = 3;

struct FloatTensor {
    std::vector<std::int64_t> dims;
    std::vector<float> values;
};

// Little-endian float values, as stored in raw_data and packed float_data, appended to `out`.
void append_floats(std::string_view bytes, std::vector<float>& out) {
    const std::size_t first = out.size(), count = bytes.size() / 4;
    // An empty tensor copies nothing (and an empty view or vector may hold no pointer at all).
    if (count == 0) return;
    out.resize(first + count);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data() + first, bytes.data(), count * 4);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            out[first + i] = std::bit_cast<float>(std::uint32_t(little_endian(bytes.substr(4 * i, 4))));
    }
}

// A float tensor held in the message itself, or nothing for any other tensor and for one of more
// than `max_count` values (whose values are then not decoded at all).
std::optional<FloatTensor> read_float_tensor(std::string_view bytes,
                                             std::uint64_t max_count = std::uint64_t(1) << 31) {
    auto fields = read_fields(bytes);
    if (!fields) return std::nullopt;
    FloatTensor tensor;
    std::uint64_t type = 0;
    std::string_view raw;
    bool has_raw = false;
    std::uint64_t listed = 0;  // values held in float_data
    for (const auto& f : *fields) {
        switch (f.number) {
            case tensor_field::dims:
                if (!read_ints(f, tensor.dims)) return std::nullopt;
                break;
            case tensor_field::data_type:
                type = f.value;
                break;
            case tensor_field::float_data:
                if (f.type == kFixed32) ++listed;
                else if (f.type == kBytes && f.bytes.size() % 4 == 0) listed += f.bytes.size() / 4;
                else return std::nullopt;
                break;
            case tensor_field::raw_data:
                raw = f.bytes;
                has_raw = true;
                break;
            case tensor_field::segment:
            case tensor_field::external_data:
                return std::nullopt;
            case tensor_field::data_location:
                if (f.value != 0) return std::nullopt;
                break;
            default:
                break;
        }
    }
    if (type != kFloatType) return std::nullopt;
    std::uint64_t count = 1;
    for (auto d : tensor.dims) {
        if (d < 0 || d > (std::int64_t(1) << 31)) return std::nullopt;
        count *= std::uint64_t(d);
        if (count > (std::uint64_t(1) << 31)) return std::nullopt;
    }
    if (has_raw ? (listed != 0 || raw.size() != count * 4) : listed != count) return std::nullopt;
    if (count > max_count) return std::nullopt;
    tensor.values.reserve(count);
    if (has_raw) {
        append_floats(raw, tensor.values);
    } else {
        for (const auto& f : *fields) {
            if (f.number != tensor_field::float_data) continue;
            if (f.type == kFixed32) tensor.values.push_back(std::bit_cast<float>(std::uint32_t(f.value)));
            else append_floats(f.bytes, tensor.values);
        }
    }
    return tensor;
}

std::size_t varint_size(std::uint64_t value) {
    std::size_t size = 1;
    for (; value >= 0x80; value >>= 7) ++size;
    return size;
}

// Has the kernel give the pages of a fresh buffer of `size` bytes at `data` all at once, rather
// than one page fault at a time as they are first written: a large buffer written through once
// would otherwise spend more time in its page faults than in the copying.
void prefault(char* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto first = (std::uintptr_t(data) + page - 1) / page * page;
    const auto last = (std::uintptr_t(data) + size) / page * page;
    if (size >= kPrefaultBytes && last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);  // a hint
#else
    (void)data;
    (void)size;
#endif
}

// The size of a length-delimited field of `size` bytes, tag included.
std::size_t bytes_field_size(std::uint32_t number, std::size_t size) {
    return varint_size((std::uint64_t(number) << 3) | kBytes) + varint_size(size) + size;
}

// A float tensor as a whole initializer field of a graph, written in one buffer of its final
// size; the TensorProto is its last `payload_size` bytes.
std::string initializer_field(const std::string& name, const FloatTensor& tensor,
                              std::size_t& payload_size) {
    const std::size_t raw_size = tensor.values.size() * 4;
    std::size_t size = varint_size(tensor_field::data_type << 3) + varint_size(kFloatType) +
                       bytes_field_size(tensor_field::name, name.size()) +
                       bytes_field_size(tensor_field::raw_data, raw_size);
    for (auto d : tensor.dims) size += varint_size(tensor_field::dims << 3) + varint_size(std::uint64_t(d));
    std::string out;
    out.reserve(bytes_field_size(graph_field::initializer, size));
    prefault(out.data(), out.capacity());
    put_tag(out, graph_field::initializer, kBytes);
    put_varint(out, size);
    payload_size = size;
    for (auto d : tensor.dims) put_number(out, tensor_field::dims, std::uint64_t(d));
    put_number(out, tensor_field::data_type, kFloatType);
    put_bytes(out, tensor_field::name, name);
    put_tag(out, tensor_field::raw_data, kBytes);
    put_varint(out, raw_size);
    if constexpr (std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char*>(tensor.values.data()), raw_size);
    } else {
        for (float v : tensor.values) put_float_bits(out, v);
    }
    return out;
}

struct Attribute {
    std::string name;
    std::optional<float> f;
    std::optional<std::int64_t> i;
    std::vector<std::int64_t> ints;
    std::string_view s, t;
    bool holds_graph = false;
};

std::optional<Attribute> read_attribute(std::string_view bytes) {
    auto fields = read_fields(bytes);
    if (!fields) return std::nullopt;
    Attribute a;
    for (const auto& f : *fields) {
        switch (f.number) {
            case attribute_field::name: a.name = std::string(f.bytes); break;
            case attribute_field::f:
                if (f.type != kFixed32) return std::nullopt;
                a.f = std::bit_cast<float>(std::uint32_t(f.value));
                break;
            case attribute_field::i: a.i = std::int64_t(f.value); break;
            case attribute_field::s: a.s = f.bytes; break;
            case attribute_field::t: a.t = f.bytes; break;
            case attribute_field::ints:
                if (!read_ints(f, a.ints)) return std::nullopt;
                break;
            case attribute_field::g:
            case attribute_field::graphs: a.holds_graph = true; break;
            default: break;
        }
    }
    return a;
}

std::string float_attribute(std::string_view name, float value) {
    std::string out;
    put_bytes(out, attribute_field::name, name);
    put_float(out, attribute_field::f, value);
    put_number(out, attribute_field::type, kAttributeFloat);
    return out;
}

std::string string_attribute(std::string_view name, std::string_view value) {
    std::string out;
    put_bytes(out, attribute_field::name, name);
    put_bytes(out, attribute_field::s, value);
    put_number(out, attribute_field::type, kAttributeString);
    return out;
}

std::string int_attribute(std::string_view name, std::int64_t value) {
    std::string out;
    put_bytes(out, attribute_field::name, name);
    put_number(out, attribute_field::i, std::uint64_t(value));
    put_number(out, attribute_field::type, kAttributeInt);
    return out;
}

struct Node {
    std::vector<std::string> inputs, outputs;
    std::string op, domain;
    std::vector<Attribute> attributes;
    // Every field but the inputs and outputs, encoded: as read (views of the model) or, for a
    // node made here, as written.
    std::vector<std::string_view> other;
    std::string made;
    bool removed = false;

    const Attribute* attribute(std::string_view name) const {
        for (const auto& a : attributes)
            if (a.name == name) return &a;
        return nullptr;
    }
    bool is(std::string_view op_type) const {
        return !removed && op == op_type && (domain.empty() || domain == "ai.onnx");
    }
};

std::optional<Node> read_node(std::string_view bytes) {
    auto fields = read_fields(bytes);
    if (!fields) return std::nullopt;
    Node node;
    for (const auto& f : *fields) {
        if (f.number == node_field::input) {
            node.inputs.emplace_back(f.bytes);
            continue;
        }
        if (f.number == node_field::output) {
            node.outputs.emplace_back(f.bytes);
            continue;
        }
        if (f.number == node_field::op_type) node.op = std::string(f.bytes);
        if (f.number == node_field::domain) node.domain = std::string(f.bytes);
        if (f.number == node_field::attribute) {
            auto a = read_attribute(f.bytes);
            if (!a) return std::nullopt;
            node.attributes.push_back(std::move(*a));
        }
        node.other.emplace_back(f.whole);
    }
    return node;
}

Node new_node(const std::string& name, std::string op, std::vector<std::string> inputs,
              std::vector<std::string> outputs, std::vector<std::string> attributes = {}) {
    Node node;
    node.inputs = std::move(inputs);
    node.outputs = std::move(outputs);
    node.op = op;
    put_bytes(node.made, node_field::name, name);
    put_bytes(node.made, node_field::op_type, op);
    for (const auto& a : attributes) {
        put_bytes(node.made, node_field::attribute, a);
        if (auto parsed = read_attribute(a)) node.attributes.push_back(std::move(*parsed));
    }
    return node;
}

// The size of a node's NodeProto.
std::size_t node_size(const Node& node) {
    std::size_t size = 0;
    for (const auto& name : node.inputs) size += bytes_field_size(node_field::input, name.size());
    for (const auto& name : node.outputs) size += bytes_field_size(node_field::output, name.size());
    for (const auto& field : node.other) size += field.size();
    return size + node.made.size();
}

// The size of what write_node_head writes for a node.
std::size_t node_head_size(const Node& node) {
    std::size_t head = varint_size((std::uint64_t(graph_field::node) << 3) | kBytes) + varint_size(node_size(node));
    for (const auto& name : node.inputs) head += bytes_field_size(node_field::input, name.size());
    for (const auto& name : node.outputs) head += bytes_field_size(node_field::output, name.size());
    return head;
}

// The start of a node's field in a graph, up to the fields read with it: its tag, its size, its
// inputs and outputs. Those fields follow as they stand in the model, then what a node made here
// holds.
void write_node_head(std::string& out, const Node& node) {
    put_tag(out, graph_field::node, kBytes);
    put_varint(out, node_size(node));
    for (const auto& name : node.inputs) put_bytes(out, node_field::input, name);
    for (const auto& name : node.outputs) put_bytes(out, node_field::output, name);
}

std::string value_name(std::string_view value_info) {
    auto fields = read_fields(value_info);
    if (fields)
        for (const auto& f : *fields)
            if (f.number == 1) return std::string(f.bytes);
    return {};
}

// ---- The graph and its rewrites -----------------------------------------------------------

constexpr std::size_t kNone = std::size_t(-1);

class Graph {
  public:
    // Reads a graph of a model whose default domain is at `opset`; nothing when it cannot be
    // rewritten safely.
    static std::optional<Graph> read(std::string_view bytes, std::int64_t opset) {
        auto fields = read_fields(bytes);
        if (!fields) return std::nullopt;
        Graph g;
        g.opset_ = opset;
        g.fields_ = std::move(*fields);
        std::set<std::string> graph_inputs;
        for (const auto& f : g.fields_)
            if (f.number == graph_field::input) graph_inputs.insert(value_name(f.bytes));
        for (const auto& f : g.fields_) {
            if (f.type != kBytes) continue;
            if (f.number == graph_field::node) {
                auto node = read_node(f.bytes);
                if (!node) return std::nullopt;
                for (const auto& a : node->attributes)
                    // A nested graph may read any value of this one unseen.
                    if (a.holds_graph) return std::nullopt;
                g.nodes_.push_back(std::move(*node));
            } else if (f.number == graph_field::initializer) {
                auto tensor_fields = read_fields(f.bytes);
                if (!tensor_fields) return std::nullopt;
                for (const auto& tf : *tensor_fields)
                    // An initializer that is also an input is a default the caller may replace.
                    if (tf.number == tensor_field::name && !graph_inputs.contains(std::string(tf.bytes)))
                        g.initializers_[std::string(tf.bytes)] = f.bytes;
            } else if (f.number == graph_field::output) {
                ++g.readers_[value_name(f.bytes)];
            }
        }
        for (std::size_t n = 0; n < g.nodes_.size(); ++n) {
            for (const auto& name : g.nodes_[n].inputs) {
                if (name.empty()) continue;
                ++g.readers_[name];
                g.names_.insert(name);
            }
            for (const auto& name : g.nodes_[n].outputs) {
                g.producer_[name] = n;
                g.names_.insert(name);
            }
        }
        for (const auto& [name, bytes] : g.initializers_) g.names_.insert(name);
        g.names_.insert(graph_inputs.begin(), graph_inputs.end());
        for (const auto& [name, count] : g.readers_) g.names_.insert(name);  // outputs among them
        return g;
    }

    RewriteCounts rewrite() {
        RewriteCounts counts;
        for (std::size_t n = 0; n < nodes_.size(); ++n)
            if (nodes_[n].is("Add") && rewrite_hard_swish(n)) ++counts.hard_swish;
        for (std::size_t n = 0; n < nodes_.size(); ++n) {
            if (!nodes_[n].is("Mul")) continue;
            if (fold_scale_shift(n)) ++counts.folded_into_conv;
            else if (scale_shift_to_conv(n)) ++counts.made_conv;
        }
        if (opset_ >= 11)  // DepthToSpace's mode
            for (std::size_t n = 0; n < nodes_.size(); ++n)
                if (nodes_[n].is("ConvTranspose")) counts.upsampling += rewrite_upsampling(n);
        // Constants that only the rewritten nodes read go with them.
        for (auto& node : nodes_) {
            if (!node.is("Constant")) continue;
            bool unread = true;
            for (const auto& output : node.outputs) unread = unread && released(output);
            if (unread && !node.outputs.empty()) {
                node.removed = true;
                for (const auto& output : node.outputs) vanish(output);
            }
        }
        return counts;
    }

    // The graph's encoding as pieces to be joined in order: views of the model's own bytes, of
    // the new initializers and of `heads`, which this fills with the nodes' heads.
    std::vector<std::string_view> write(std::string& heads) const {
        std::size_t heads_size = 0;
        for (const auto& node : nodes_)
            if (!node.removed) heads_size += node_head_size(node);
        heads.clear();
        heads.reserve(heads_size);
        std::vector<std::size_t> head_ends;
        for (const auto& node : nodes_) {
            if (node.removed) continue;
            write_node_head(heads, node);
            head_ends.push_back(heads.size());
        }
        // Viewed only once written whole, wherever the buffer ended up.
        std::vector<std::string_view> node_pieces;
        std::size_t head_start = 0, k = 0;
        for (const auto& node : nodes_) {
            if (node.removed) continue;
            node_pieces.push_back(std::string_view(heads).substr(head_start, head_ends[k] - head_start));
            head_start = head_ends[k++];
            node_pieces.insert(node_pieces.end(), node.other.begin(), node.other.end());
            if (!node.made.empty()) node_pieces.push_back(node.made);
        }

        std::map<const char*, const std::string*> initializer_at;  // by where its bytes lie
        for (const auto& [name, bytes] : initializers_) initializer_at[bytes.data()] = &name;
        std::vector<std::string_view> pieces;
        pieces.reserve(fields_.size() + new_initializers_.size() + node_pieces.size());
        bool nodes_written = false;
        for (const auto& f : fields_) {
            if (f.number == graph_field::node && f.type == kBytes) {
                if (nodes_written) continue;
                nodes_written = true;
                pieces.insert(pieces.end(), node_pieces.begin(), node_pieces.end());
                continue;
            }
            if (f.number == graph_field::initializer && f.type == kBytes) {
                auto it = initializer_at.find(f.bytes.data());
                if (it != initializer_at.end() && released(*it->second)) continue;
            }
            if (f.number == graph_field::value_info && f.type == kBytes &&
                vanished_.contains(value_name(f.bytes)))
                continue;
            pieces.push_back(f.whole);
        }
        for (const auto& [name, field] : new_initializers_)
            if (!released(name)) pieces.push_back(field);
        return pieces;
    }

  private:
    // The node that alone reads `name`, or kNone.
    std::size_t sole_reader(const std::string& name) const {
        auto it = readers_.find(name);
        if (it == readers_.end() || it->second != 1) return kNone;
        for (std::size_t n = 0; n < nodes_.size(); ++n)
            if (!nodes_[n].removed)
                for (const auto& input : nodes_[n].inputs)
                    if (input == name) return n;
        return kNone;  // read by the graph's outputs only
    }

    int readers(const std::string& name) const {
        auto it = readers_.find(name);
        return it == readers_.end() ? 0 : it->second;
    }

    // A float constant of the graph of at most `max_count` values: an initializer or a Constant
    // node's value.
    std::optional<FloatTensor> constant(const std::string& name,
                                        std::uint64_t max_count = std::uint64_t(1) << 31) const {
        if (auto it = initializers_.find(name); it != initializers_.end())
            return read_float_tensor(it->second, max_count);
        auto it = producer_.find(name);
        if (it == producer_.end()) return std::nullopt;
        const Node& node = nodes_[it->second];
        if (!node.is("Constant") || node.outputs.size() != 1) return std::nullopt;
        const Attribute* value = node.attribute("value");
        if (value == nullptr || value->t.empty()) return std::nullopt;
        return read_float_tensor(value->t, max_count);
    }

    // The value of a constant of one element and at most one dimension (broadcast against
    // anything without changing its shape).
    std::optional<float> scalar(const std::string& name) const {
        auto tensor = constant(name, 1);
        if (!tensor || tensor->values.size() != 1 || tensor->dims.size() > 1) return std::nullopt;
        return tensor->values[0];
    }

    // The input of a two-input node that is not the scalar constant `value`, when the other is.
    std::optional<std::string> other_than_scalar(const Node& node, float value) const {
        if (node.inputs.size() != 2) return std::nullopt;
        for (int k = 0; k < 2; ++k)
            if (scalar(node.inputs[k]) == value && !scalar(node.inputs[1 - k]))
                return node.inputs[1 - k];
        return std::nullopt;
    }

    bool clips_to(const Node& clip, float low, float high) const {
        if (clip.inputs.size() >= 3 && !clip.inputs[1].empty() && !clip.inputs[2].empty())
            return scalar(clip.inputs[1]) == low && scalar(clip.inputs[2]) == high;
        if (clip.inputs.size() != 1) return false;
        const Attribute* min = clip.attribute("min");
        const Attribute* max = clip.attribute("max");
        return min != nullptr && max != nullptr && min->f == low && max->f == high;
    }

    // Whether `node` is a division by 6 or a multiplication by 1/6 of `value`; its output then.
    std::optional<std::string> sixth_of(const Node& node, const std::string& value) const {
        if (node.is("Div") && node.inputs.size() == 2 && node.inputs[0] == value &&
            scalar(node.inputs[1]) == 6.0f)
            return node.outputs.at(0);
        if (node.is("Mul") && other_than_scalar(node, float(1.0 / 6.0)) == value)
            return node.outputs.at(0);
        return std::nullopt;
    }

    bool multiplies(const Node& node, const std::string& a, const std::string& b) const {
        return node.is("Mul") && node.inputs.size() == 2 && a != b &&
               ((node.inputs[0] == a && node.inputs[1] == b) ||
                (node.inputs[0] == b && node.inputs[1] == a));
    }

    // x * Clip(x + 3, 0, 6) / 6, the division or multiplication by a sixth before or after the
    // product, starting from its Add at `add`.
    bool rewrite_hard_swish(std::size_t add) {
        if (opset_ < 6) return false;
        auto x = other_than_scalar(nodes_[add], 3.0f);
        if (!x || nodes_[add].outputs.size() != 1) return false;
        const std::size_t clip = sole_reader(nodes_[add].outputs[0]);
        if (clip == kNone || !nodes_[clip].is("Clip") || nodes_[clip].inputs.empty() ||
            nodes_[clip].inputs[0] != nodes_[add].outputs[0] ||
            nodes_[clip].outputs.size() != 1 || !clips_to(nodes_[clip], 0.0f, 6.0f))
            return false;
        const std::string& clipped = nodes_[clip].outputs[0];
        const std::size_t first = sole_reader(clipped);
        if (first == kNone || nodes_[first].outputs.size() != 1) return false;
        const std::size_t second = sole_reader(nodes_[first].outputs[0]);
        if (second == kNone || nodes_[second].outputs.size() != 1) return false;
        std::optional<std::string> out;
        if (multiplies(nodes_[first], *x, clipped))
            out = sixth_of(nodes_[second], nodes_[first].outputs[0]);
        else if (sixth_of(nodes_[first], clipped) && multiplies(nodes_[second], *x, nodes_[first].outputs[0]))
            out = nodes_[second].outputs[0];
        if (!out) return false;

        const std::string gate = fresh(*out + "/hard_sigmoid");
        Node sigmoid = new_node(fresh(gate), "HardSigmoid", {*x}, {gate},
                                {float_attribute("alpha", float(1.0 / 6.0)), float_attribute("beta", 0.5f)});
        Node product = new_node(fresh(*out + "/hard_swish"), "Mul", {*x, gate}, {*out});
        for (std::size_t n : {add, clip, first, second}) remove(n);
        // The Add's place: x is known there, and every reader of the result comes later.
        replace(add, {std::move(sigmoid), std::move(product)});
        return true;
    }

    // A Mul by a scalar constant at `mul` whose sole reader adds a scalar constant: the scale,
    // the shift, the input and the output.
    struct ScaleShift {
        float scale, shift;
        std::string input, output;
        std::size_t add;
    };
    std::optional<ScaleShift> scale_shift(std::size_t mul) const {
        const Node& m = nodes_[mul];
        if (m.inputs.size() != 2 || m.outputs.size() != 1) return std::nullopt;
        for (int k = 0; k < 2; ++k) {
            auto s = scalar(m.inputs[k]);
            if (!s || scalar(m.inputs[1 - k])) continue;
            const std::size_t add = sole_reader(m.outputs[0]);
            if (add == kNone || !nodes_[add].is("Add") || nodes_[add].outputs.size() != 1) return std::nullopt;
            const Node& a = nodes_[add];
            if (a.inputs.size() != 2) return std::nullopt;
            const int self = a.inputs[0] == m.outputs[0] ? 0 : 1;
            auto b = scalar(a.inputs[1 - self]);
            if (!b || a.inputs[1 - self] == m.outputs[0]) return std::nullopt;
            return ScaleShift{*s, *b, m.inputs[1 - k], a.outputs[0], add};
        }
        return std::nullopt;
    }

    // A convolution's weight and bias, when both are constants only it reads.
    struct ConvParams {
        FloatTensor weight, bias;  // bias of one value per output channel (zeros when absent)
    };
    std::optional<ConvParams> own_params(const Node& conv) const {
        if (conv.inputs.size() < 2 || conv.inputs.size() > 3 || conv.outputs.size() != 1) return std::nullopt;
        if (readers(conv.inputs[1]) != 1) return std::nullopt;
        auto weight = constant(conv.inputs[1]);
        if (!weight || weight->dims.size() < 3 || weight->dims[0] <= 0) return std::nullopt;
        ConvParams p{std::move(*weight), {}};
        const auto out_channels = p.weight.dims[0];
        if (conv.inputs.size() == 3 && !conv.inputs[2].empty()) {
            if (readers(conv.inputs[2]) != 1 || conv.inputs[2] == conv.inputs[1]) return std::nullopt;
            auto bias = constant(conv.inputs[2]);
            if (!bias || bias->values.size() != std::size_t(out_channels)) return std::nullopt;
            p.bias = std::move(*bias);
        } else {
            p.bias.values.assign(std::size_t(out_channels), 0.0f);
        }
        p.bias.dims = {out_channels};
        return p;
    }

    void set_params(std::size_t conv, const ConvParams& p) {
        Node& c = nodes_[conv];
        std::string weight = fresh(c.inputs[1] + "/scaled");
        std::string bias = fresh(c.inputs[1] + "/shifted_bias");
        add_initializer(weight, p.weight);
        add_initializer(bias, p.bias);
        release(c.inputs[1]);
        if (c.inputs.size() == 3) release(c.inputs[2]);
        c.inputs.resize(3);
        c.inputs[1] = weight;
        c.inputs[2] = bias;
        readers_[weight] = readers_[bias] = 1;
    }

    // A scale and shift folded into the convolution before it, or into a 1 x 1 one after it.
    bool fold_scale_shift(std::size_t mul) {
        auto ss = scale_shift(mul);
        if (!ss) return false;
        auto before = producer_.find(ss->input);
        if (before != producer_.end() && nodes_[before->second].is("Conv") &&
            sole_reader(ss->input) == mul) {
            const std::size_t conv = before->second;
            auto p = own_params(nodes_[conv]);
            if (p) {
                for (float& w : p->weight.values) w *= ss->scale;
                for (float& b : p->bias.values) b = b * ss->scale + ss->shift;
                set_params(conv, *p);
                vanish(nodes_[conv].outputs[0]);
                nodes_[conv].outputs[0] = ss->output;
                producer_[ss->output] = conv;
                remove(mul);
                remove(ss->add);
                vanished_.erase(ss->output);
                return true;
            }
        }
        const std::size_t after = sole_reader(ss->output);
        if (after == kNone || !nodes_[after].is("Conv") || nodes_[after].inputs[0] != ss->output) return false;
        const Node& c = nodes_[after];
        if (const Attribute* pads = c.attribute("pads"))
            for (auto pad : pads->ints)
                if (pad != 0) return false;
        auto p = own_params(c);
        if (!p) return false;
        for (std::size_t k = 2; k < p->weight.dims.size(); ++k)
            if (p->weight.dims[k] != 1) return false;
        // Each output channel adds shift times the sum of its weights; there is no padding, so
        // every pixel of a 1 x 1 kernel sees the shifted input.
        const std::size_t per_output = p->weight.values.size() / p->bias.values.size();
        for (std::size_t o = 0; o < p->bias.values.size(); ++o) {
            float sum = 0;
            for (std::size_t k = 0; k < per_output; ++k) sum += p->weight.values[o * per_output + k];
            p->bias.values[o] += ss->shift * sum;
        }
        for (float& w : p->weight.values) w *= ss->scale;
        set_params(after, *p);
        vanish(ss->output);
        nodes_[after].inputs[0] = ss->input;
        ++readers_[ss->input];
        remove(mul);
        remove(ss->add);
        return true;
    }

    // A scale and shift read only by convolutions, as a depthwise 1 x 1 convolution.
    bool scale_shift_to_conv(std::size_t mul) {
        auto ss = scale_shift(mul);
        if (!ss) return false;
        std::int64_t channels = -1;
        std::size_t spatial = 0;
        int seen = 0;
        for (const auto& node : nodes_) {
            if (node.removed) continue;
            for (std::size_t k = 0; k < node.inputs.size(); ++k) {
                if (node.inputs[k] != ss->output) continue;
                if (!node.is("Conv") || k != 0 || node.inputs.size() < 2) return false;
                auto weight = constant(node.inputs[1]);
                if (!weight || weight->dims.size() < 3) return false;
                const Attribute* group = node.attribute("group");
                const std::int64_t c = weight->dims[1] * (group && group->i ? *group->i : 1);
                if ((channels >= 0 && c != channels) || c <= 0 ||
                    (spatial != 0 && spatial != weight->dims.size() - 2))
                    return false;
                channels = c;
                spatial = weight->dims.size() - 2;
                ++seen;
            }
        }
        if (seen == 0 || seen != readers(ss->output)) return false;
        FloatTensor weight{{channels, 1}, std::vector<float>(std::size_t(channels), ss->scale)};
        weight.dims.insert(weight.dims.end(), spatial, 1);
        const FloatTensor bias{{channels}, std::vector<float>(std::size_t(channels), ss->shift)};
        const std::string weight_name = fresh(ss->output + "/scale");
        const std::string bias_name = fresh(ss->output + "/shift");
        add_initializer(weight_name, weight);
        add_initializer(bias_name, bias);
        Node conv = new_node(fresh(ss->output + "/scale_shift"), "Conv",
                             {ss->input, weight_name, bias_name}, {ss->output},
                             {int_attribute("group", channels)});
        const std::size_t add = ss->add;
        remove(mul);
        remove(add);
        replace(mul, {std::move(conv)});
        return true;
    }

    // Whether a transposed convolution's attributes make it write each input pixel to a 2 x 2
    // block of its own: stride 2, a 2 x 2 kernel, no padding, no dilation, one group.
    static bool upsamples_by_blocks(const Node& node) {
        for (const auto& a : node.attributes) {
            auto all = [&](std::int64_t value, std::size_t count) {
                if (count != 0 && a.ints.size() != count) return false;
                for (auto v : a.ints)
                    if (v != value) return false;
                return true;
            };
            if (a.name == "strides") {
                if (!all(2, 2)) return false;
            } else if (a.name == "kernel_shape") {
                if (!all(2, 2)) return false;
            } else if (a.name == "dilations") {
                if (!all(1, 2)) return false;
            } else if (a.name == "pads" || a.name == "output_padding") {
                if (!all(0, 0)) return false;
            } else if (a.name == "group") {
                if (a.i.value_or(1) != 1) return false;
            } else if (a.name == "auto_pad") {
                if (!a.s.empty() && a.s != "NOTSET") return false;
            } else {
                return false;  // output_shape, or anything not known here
            }
        }
        const Attribute* strides = node.attribute("strides");
        return strides != nullptr && !strides->ints.empty();
    }

    // A constant that adds or multiplies the same along each channel of an N x C x H x W value,
    // one value per channel: shaped [C, 1, 1] or [1, C, 1, 1], or a single value broadcast to all.
    std::optional<std::vector<float>> per_channel(const std::string& name,
                                                  std::int64_t channels) const {
        auto t = constant(name, std::uint64_t(channels));
        if (!t || t->dims.size() > 4) return std::nullopt;
        if (t->values.size() == 1) {
            for (auto d : t->dims)
                if (d != 1) return std::nullopt;
            return std::vector<float>(std::size_t(channels), t->values[0]);
        }
        if (t->values.size() != std::size_t(channels) || t->dims.size() < 3) return std::nullopt;
        const std::size_t c = t->dims.size() - 3;
        for (std::size_t k = 0; k < t->dims.size(); ++k)
            if (k != c && t->dims[k] != 1) return std::nullopt;
        return t->values;
    }

    // A BatchNormalization in inference form over `channels` channels as a scale and a shift per
    // channel.
    std::optional<std::pair<std::vector<double>, std::vector<double>>> batch_norm(
        const Node& node, std::int64_t channels) const {
        if (node.inputs.size() != 5 || node.outputs.size() != 1) return std::nullopt;
        double epsilon = 1e-5;
        for (const auto& a : node.attributes) {
            if (a.name == "epsilon" && a.f)
                epsilon = *a.f;
            else if (a.name == "training_mode" && a.i.value_or(0) != 0)
                return std::nullopt;
            else if (a.name == "spatial" && a.i.value_or(1) != 1)
                return std::nullopt;
            else if (a.name != "epsilon" && a.name != "momentum" && a.name != "training_mode" &&
                     a.name != "spatial")
                return std::nullopt;
        }
        std::vector<float> v[4];  // gamma, beta, mean, variance
        for (int k = 0; k < 4; ++k) {
            auto t = constant(node.inputs[std::size_t(k) + 1], std::uint64_t(channels));
            if (!t || t->dims.size() != 1 || t->values.size() != std::size_t(channels))
                return std::nullopt;
            v[k] = std::move(t->values);
        }
        std::vector<double> scale, shift;
        for (std::size_t c = 0; c < std::size_t(channels); ++c) {
            const double s = double(v[0][c]) / std::sqrt(double(v[3][c]) + epsilon);
            scale.push_back(s);
            shift.push_back(double(v[1][c]) - double(v[2][c]) * s);
        }
        return std::pair{std::move(scale), std::move(shift)};
    }

    // A transposed convolution of stride 2 and a 2 x 2 kernel without padding, with the
    // per-channel steps after it that fold into its weights and bias.
    struct Upsampling {
        std::int64_t in = 0, out = 0;      // channels
        FloatTensor weight;                // (in, out, 2, 2)
        std::vector<double> scale, shift;  // per output channel, applied after the weights
        std::string input, output;         // the value upsampled, the last step's result
        std::string activation;            // a Relu or Sigmoid last, or empty
        std::vector<std::size_t> nodes;    // the transposed convolution, then the steps
    };

    // The upsampling at `n`, followed as long as each next step alone reads the one before: an
    // Add of a constant per channel, a BatchNormalization, and a Relu or Sigmoid to end with.
    std::optional<Upsampling> upsampling_at(std::size_t n) const {
        const Node& ct = nodes_[n];
        if (!ct.is("ConvTranspose") || ct.inputs.size() < 2 || ct.inputs.size() > 3 ||
            ct.outputs.size() != 1 || ct.inputs[0].empty() || !upsamples_by_blocks(ct) ||
            readers(ct.inputs[1]) != 1)
            return std::nullopt;
        auto weight = constant(ct.inputs[1]);
        if (!weight || weight->dims.size() != 4 || weight->dims[2] != 2 || weight->dims[3] != 2 ||
            weight->dims[0] <= 0 || weight->dims[1] <= 0)
            return std::nullopt;
        Upsampling u;
        u.in = weight->dims[0];
        u.out = weight->dims[1];
        u.weight = std::move(*weight);
        u.scale.assign(std::size_t(u.out), 1.0);
        u.shift.assign(std::size_t(u.out), 0.0);
        if (ct.inputs.size() == 3 && !ct.inputs[2].empty()) {
            if (readers(ct.inputs[2]) != 1 || ct.inputs[2] == ct.inputs[1]) return std::nullopt;
            auto bias = constant(ct.inputs[2], std::uint64_t(u.out));
            if (!bias || bias->dims.size() != 1 || bias->values.size() != std::size_t(u.out))
                return std::nullopt;
            u.shift.assign(bias->values.begin(), bias->values.end());
        }
        u.input = ct.inputs[0];
        u.output = ct.outputs[0];
        u.nodes.push_back(n);
        while (u.activation.empty()) {
            const std::size_t r = sole_reader(u.output);
            if (r == kNone || nodes_[r].outputs.size() != 1 ||
                std::ranges::find(u.nodes, r) != u.nodes.end())
                break;
            const Node& step = nodes_[r];
            if (step.is("Add") && step.inputs.size() == 2 && step.inputs[0] != step.inputs[1]) {
                auto add = per_channel(step.inputs[step.inputs[0] == u.output ? 1 : 0], u.out);
                if (!add) break;
                for (std::size_t c = 0; c < add->size(); ++c) u.shift[c] += (*add)[c];
            } else if (step.is("BatchNormalization") && step.inputs[0] == u.output) {
                auto bn = batch_norm(step, u.out);
                if (!bn) break;
                for (std::size_t c = 0; c < u.scale.size(); ++c) {
                    u.scale[c] *= bn->first[c];
                    u.shift[c] = u.shift[c] * bn->first[c] + bn->second[c];
                }
            } else if ((step.is("Relu") || step.is("Sigmoid")) && step.inputs.size() == 1) {
                u.activation = step.op;
            } else {
                break;
            }
            u.nodes.push_back(r);
            u.output = step.outputs[0];
        }
        return u;
    }

    // A transposed convolution of stride 2 and a 2 x 2 kernel without padding writes each input
    // pixel to a 2 x 2 block of its own, so it is a 1 x 1 convolution to four values per output
    // channel, put in place by a depth-to-space of block 2 (channel c's block at channels 4c to
    // 4c + 3, row by row: DepthToSpace's CRD order). The runtime runs that convolution on all its
    // threads, which it does not for the transposed one. The per-channel steps that follow (the
    // Add of a bias, BatchNormalization) go into the 1 x 1 convolution's weights and bias, and a
    // Relu or Sigmoid after them runs before the depth-to-space, where the runtime fuses it into
    // the convolution.
    //
    // Two such upsamplings in a row become two 1 x 1 convolutions and one depth-to-space of block
    // 4: the second applies its weights to each of the first one's four blocks apart, writing
    // the 4 x 4 block's channels in depth-to-space order. The runtime's depth-to-space runs on
    // one thread and costs more than the convolutions, so only the last, and smallest, is kept.
    // The number of transposed convolutions rewritten.
    int rewrite_upsampling(std::size_t n) {
        auto first = upsampling_at(n);
        if (!first) return 0;
        std::optional<Upsampling> second;
        if (const std::size_t next = sole_reader(first->output);
            next != kNone && nodes_[next].inputs[0] == first->output &&
            std::ranges::find(first->nodes, next) == first->nodes.end()) {
            second = upsampling_at(next);
            // Its weights grow sixteenfold; a network's upsamplings have a few thousand.
            if (second &&
                (second->in != first->out || second->weight.values.size() > (std::size_t(1) << 20)))
                second.reset();
        }

        // The first: weight (4 o + 2 ky + kx, i) of the 1 x 1 convolution is the transposed
        // one's (i, o, ky, kx).
        const auto in = std::size_t(first->in), out = std::size_t(first->out);
        FloatTensor w1{{first->out * 4, first->in, 1, 1}, std::vector<float>(4 * out * in)};
        FloatTensor b1{{first->out * 4}, std::vector<float>(4 * out)};
        for (std::size_t o = 0; o < out; ++o)
            for (std::size_t k = 0; k < 4; ++k) {
                b1.values[4 * o + k] = float(first->shift[o]);
                for (std::size_t i = 0; i < in; ++i)
                    w1.values[(4 * o + k) * in + i] = float(
                        double(first->weight.values[(i * out + o) * 4 + k]) * first->scale[o]);
            }
        std::vector<Node> added;
        std::vector<std::size_t> removed = first->nodes;
        const std::string& result = second ? second->output : first->output;
        auto add_conv = [&](const Upsampling& u, const FloatTensor& w, const FloatTensor& b,
                            const std::string& input) {
            const std::string& base = nodes_[u.nodes[0]].inputs[1];
            const std::string weight_name = fresh(base + "/blocks_weight");
            const std::string bias_name = fresh(base + "/blocks_bias");
            add_initializer(weight_name, w);
            add_initializer(bias_name, b);
            std::string blocks = fresh(u.output + "/blocks");
            added.push_back(
                new_node(fresh(blocks), "Conv", {input, weight_name, bias_name}, {blocks}));
            if (u.activation.empty()) return blocks;
            const std::string activated = fresh(u.output + "/blocks_" + u.activation);
            added.push_back(new_node(fresh(activated), u.activation, {blocks}, {activated}));
            return activated;
        };
        std::string blocks = add_conv(*first, w1, b1, first->input);
        std::int64_t block = 2;
        if (second) {
            // Input channel 4 o + k1 (the first's block offset k1 = 2 y1 + x1) to output channel
            // 16 c + 4 (2 y1 + y2) + 2 x1 + x2, with the second's weight (o, c, k2 = 2 y2 + x2).
            const auto out2 = std::size_t(second->out), in2 = 4 * out;
            FloatTensor w2{{second->out * 16, std::int64_t(in2), 1, 1},
                           std::vector<float>(16 * out2 * in2)};
            FloatTensor b2{{second->out * 16}, std::vector<float>(16 * out2)};
            for (std::size_t c = 0; c < out2; ++c)
                for (std::size_t k1 = 0; k1 < 4; ++k1)
                    for (std::size_t k2 = 0; k2 < 4; ++k2) {
                        const std::size_t row =
                            16 * c + 4 * (2 * (k1 / 2) + k2 / 2) + 2 * (k1 % 2) + k2 % 2;
                        b2.values[row] = float(second->shift[c]);
                        for (std::size_t o = 0; o < out; ++o)
                            w2.values[row * in2 + 4 * o + k1] =
                                float(double(second->weight.values[(o * out2 + c) * 4 + k2]) *
                                      second->scale[c]);
                    }
            blocks = add_conv(*second, w2, b2, blocks);
            block = 4;
            removed.insert(removed.end(), second->nodes.begin(), second->nodes.end());
        }
        added.push_back(
            new_node(fresh(result + "/depth_to_space"), "DepthToSpace", {blocks}, {result},
                     {int_attribute("blocksize", block), string_attribute("mode", "CRD")}));
        std::size_t last = 0;
        for (std::size_t r : removed) {
            remove(r);
            last = std::max(last, r);
        }
        // The last removed node's place: the input is known there, and every reader of the result
        // comes later.
        replace(last, std::move(added));
        return second ? 2 : 1;
    }

    void add_initializer(const std::string& name, const FloatTensor& tensor) {
        std::size_t payload_size = 0;
        const std::string& field = new_initializers_[name] = initializer_field(name, tensor, payload_size);
        initializers_[name] = std::string_view(field).substr(field.size() - payload_size);
    }

    std::string fresh(const std::string& base) {
        std::string name = base;
        for (int k = 1; names_.contains(name); ++k) name = base + "_" + std::to_string(k);
        names_.insert(name);
        return name;
    }

    // Drops a node, releasing what it read.
    void remove(std::size_t n) {
        Node& node = nodes_[n];
        if (node.removed) return;
        node.removed = true;
        for (const auto& input : node.inputs) release(input);
        for (const auto& output : node.outputs) vanish(output);
    }

    // One reader less for `name`.
    void release(const std::string& name) {
        if (name.empty()) return;
        --readers_[name];
        released_.insert(name);
    }

    bool released(const std::string& name) const {
        return released_.contains(name) && readers(name) == 0;
    }

    void vanish(const std::string& name) { vanished_.insert(name); }

    // Puts `added` at the removed node `n`'s place in the order.
    void replace(std::size_t n, std::vector<Node> added) {
        std::vector<Node> tail(std::make_move_iterator(nodes_.begin() + std::ptrdiff_t(n) + 1),
                               std::make_move_iterator(nodes_.end()));
        nodes_.resize(n + 1);
        for (auto& node : added) nodes_.push_back(std::move(node));
        for (auto& node : tail) nodes_.push_back(std::move(node));
        producer_.clear();
        for (std::size_t k = 0; k < nodes_.size(); ++k)
            if (!nodes_[k].removed)
                for (const auto& output : nodes_[k].outputs) {
                    producer_[output] = k;
                    vanished_.erase(output);
                }
        for (std::size_t k = n + 1; k < n + 1 + added.size(); ++k)
            for (const auto& input : nodes_[k].inputs) ++readers_[input];
    }

    std::int64_t opset_ = 0;  // the default domain's opset version
    std::vector<Field> fields_;
    std::vector<Node> nodes_;
    std::map<std::string, std::string_view> initializers_;
    std::map<std::string, int> readers_;          // nodes' inputs and graph outputs reading each value
    std::map<std::string, std::size_t> producer_;  // the node writing each value
    std::set<std::string> names_, released_, vanished_;
    std::map<std::string, std::string> new_initializers_;  // by name, as whole initializer fields
};

}  // namespace

std::optional<RewrittenModel> rewrite_activations(std::string_view model) {
    auto fields = read_fields(model);
    if (!fields) return std::nullopt;
    const Field* graph_message = nullptr;
    std::int64_t opset = 0;
    for (const auto& f : *fields) {
        if (f.number == model_field::graph && f.type == kBytes) {
            if (graph_message != nullptr) return std::nullopt;  // parts to merge: not read here
            graph_message = &f;
        }
        if (f.number == model_field::opset_import && f.type == kBytes) {
            auto opset_fields = read_fields(f.bytes);
            if (!opset_fields) return std::nullopt;
            std::string_view domain;
            std::int64_t version = 0;
            for (const auto& of : *opset_fields) {
                if (of.number == opset_field::domain) domain = of.bytes;
                if (of.number == opset_field::version) version = std::int64_t(of.value);
            }
            if (domain.empty() || domain == "ai.onnx") opset = version;
        }
    }
    if (graph_message == nullptr) return std::nullopt;
    auto graph = Graph::read(graph_message->bytes, opset);
    if (!graph) return std::nullopt;
    const RewriteCounts counts = graph->rewrite();
    if (counts.total() == 0) return std::nullopt;

    std::string heads;
    const std::vector<std::string_view> pieces = graph->write(heads);
    std::size_t graph_size = 0;
    for (auto piece : pieces) graph_size += piece.size();
    std::size_t size = 0;
    for (const auto& f : *fields)
        size += &f == graph_message ? bytes_field_size(model_field::graph, graph_size) : f.whole.size();

    // Written once, into a buffer of the final size: the model's weights are most of it.
    RewrittenModel out;
    out.counts = counts;
    out.bytes.reserve(size);
    prefault(out.bytes.data(), out.bytes.capacity());
    for (const auto& f : *fields) {
        if (&f != graph_message) {
            out.bytes += f.whole;
            continue;
        }
        put_tag(out.bytes, model_field::graph, kBytes);
        put_varint(out.bytes, graph_size);
        for (auto piece : pieces) out.bytes += piece;
    }
    return out;
}

}  // namespace ardel::ocr::engine
