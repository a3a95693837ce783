/*
 * Splits a serialized ONNX model into two smaller ones by reading its protobuf fields and joining
 * chosen ones again, keeping nodes and weights as views into the original bytes until a model is
 * written out. GraphCut::make parses the graph, marks what each value depends on, then walks back
 * from the wanted outputs: first for the tail, which fills the carried list, then for the head,
 * which has to give those values out. The caller writes the head first, since tail() needs the
 * types of the carried values as the head's session reports them.
 */
#include "asr/graph_cut.h"

#include <algorithm>
#include <map>
#include <set>

#include "asr/onnx_wire.h"

namespace asr {
namespace {

using wire::Field;
using wire::WireType;

// Field numbers of onnx.proto.
constexpr std::uint32_t kPbModelGraph = 7;
constexpr std::uint32_t kPbGraphNode = 1, kPbGraphName = 2, kPbGraphInitializer = 5, kPbGraphDoc = 10,
                        kPbGraphInput = 11, kPbGraphOutput = 12, kPbGraphValueInfo = 13, kPbGraphQuantization = 14,
                        kPbGraphProperties = 16;
constexpr std::uint32_t kPbNodeInput = 1, kPbNodeOutput = 2, kPbNodeAttribute = 5;
constexpr std::uint32_t kPbAttributeGraph = 6, kPbAttributeGraphs = 11;
constexpr std::uint32_t kPbTensorName = 8, kPbTensorDataLocation = 14;
constexpr std::uint32_t kPbValueName = 1, kPbValueType = 2;
constexpr std::uint32_t kPbTypeTensor = 1, kPbTensorElemType = 1, kPbTensorShape = 2, kPbShapeDim = 1, kPbDimValue = 1;

// Where a value's computation starts from: constants only, the inputs of the
// head side, the cut input (either of the last two, or both).
enum Reach : unsigned { kReachConstant = 0, kReachHead = 1, kReachCut = 2 };

// `encoded` is the whole graph field, tag and length included, so it can be appended to a new
// graph as it stands. It points into the model bytes and must not outlive them; the names are
// copies.
struct CutNode {
    std::string_view encoded;
    std::vector<std::string> inputs, outputs;
    unsigned reach = kReachConstant;
};

// The string fields `number` of a message, in order.
lib::Result<std::vector<std::string>> cut_strings(std::string_view message, std::uint32_t number) {
    auto fields = wire::read_fields(message);
    if (!fields) return lib::fail(fields.error());
    std::vector<std::string> out;
    for (const Field& f : *fields)
        if (f.number == number && f.type == WireType::Bytes) out.emplace_back(f.bytes);
    return out;
}

// The cut finds everything by name, so a missing name is an error. If the field is repeated, the
// first one counts.
lib::Result<std::string> cut_value_name(std::string_view message, std::uint32_t number) {
    auto names = cut_strings(message, number);
    if (!names) return lib::fail(names.error());
    if (names->empty()) return lib::fail("значение без имени");
    return names->front();
}

// `encoded` and `payload` are the same field with and without its header. Nodes holding a subgraph
// are refused because a subgraph may read outer values by name without the node listing them as
// inputs, and the reach worked out from the inputs would then be wrong.
lib::Result<CutNode> read_cut_node(std::string_view encoded, std::string_view payload) {
    auto fields = wire::read_fields(payload);
    if (!fields) return lib::fail(fields.error());
    CutNode node;
    node.encoded = encoded;
    for (const Field& f : *fields) {
        if (f.type != WireType::Bytes) continue;
        if (f.number == kPbNodeInput) node.inputs.emplace_back(f.bytes);
        if (f.number == kPbNodeOutput) node.outputs.emplace_back(f.bytes);
        if (f.number == kPbNodeAttribute) {
            auto attribute = wire::read_fields(f.bytes);
            if (!attribute) return lib::fail(attribute.error());
            for (const Field& a : *attribute)
                if (a.number == kPbAttributeGraph || a.number == kPbAttributeGraphs)
                    return lib::fail("узел с вложенным графом");
        }
    }
    return node;
}

// An initializer whose values live in another file.
lib::Result<bool> initializer_outside(std::string_view tensor) {
    auto fields = wire::read_fields(tensor);
    if (!fields) return lib::fail(fields.error());
    // A tensor without this field keeps its values inside the model, so absence answers false.
    return std::any_of(fields->begin(), fields->end(), [](const Field& f) {
        return f.number == kPbTensorDataLocation && f.type == WireType::Varint && f.varint == 1;
    });
}

// onnx.TensorProto.DataType of an element type; 0 for none.
std::uint64_t onnx_element_code(ElementType type) {
    switch (type) {
        case ElementType::Float:
            return 1;
        case ElementType::UInt8:
            return 2;
        case ElementType::Int8:
            return 3;
        case ElementType::Int16:
            return 5;
        case ElementType::Int32:
            return 6;
        case ElementType::Int64:
            return 7;
        case ElementType::Bool:
            return 9;
        case ElementType::Float16:
            return 10;
        case ElementType::Double:
            return 11;
        default:
            return 0;
    }
}

std::string untyped_value_info(const std::string& name) {
    std::string out;
    wire::put_bytes_field(out, kPbValueName, name);
    return out;
}

// Messages are built from the inside out, because a length-delimited field needs its finished
// contents: dimension, shape, tensor type, type, value info. A value that is not a tensor, or
// whose element type has no code above, fails.
lib::Result<std::string> typed_value_info(const IoInfo& info) {
    const std::uint64_t element = onnx_element_code(info.element);
    if (info.kind != ValueKind::Tensor || element == 0) return lib::fail(info.name + ": не тензор известного типа");
    std::string shape;
    for (const std::int64_t dim : info.shape) {
        std::string d;
        // A free dimension is written as an empty message, not skipped, so the rank survives: {1,
        // -1, 320} gives three dimensions with the middle one unknown.
        if (dim >= 0) wire::put_varint_field(d, kPbDimValue, static_cast<std::uint64_t>(dim));
        wire::put_bytes_field(shape, kPbShapeDim, d);
    }
    std::string tensor;
    wire::put_varint_field(tensor, kPbTensorElemType, element);
    wire::put_bytes_field(tensor, kPbTensorShape, shape);
    std::string type;
    wire::put_bytes_field(type, kPbTypeTensor, tensor);
    std::string out = untyped_value_info(info.name);
    wire::put_bytes_field(out, kPbValueType, type);
    return out;
}

// The parsed graph: nodes in file order, the encoded initializers, inputs and
// outputs by name.
struct CutGraph {
    std::vector<CutNode> nodes;
    std::map<std::string, std::string_view> initializers, inputs, outputs;
};

// Fills `out` and `kept` with views, so the bytes behind `graph` must outlive both. An unknown
// field fails the cut instead of being dropped, since losing it could change what the graph
// computes; sparse initializers end up there too.
lib::Status read_cut_graph(std::string_view graph, CutGraph& out, std::vector<std::string_view>& kept) {
    auto fields = wire::read_fields(graph);
    if (!fields) return lib::fail(fields.error());
    for (const Field& f : *fields) {
        if (f.type != WireType::Bytes) return lib::fail("неизвестное поле графа");
        switch (f.number) {
            case kPbGraphNode: {
                auto node = read_cut_node(f.encoded, f.bytes);
                if (!node) return lib::fail(node.error());
                out.nodes.push_back(std::move(*node));
                break;
            }
            case kPbGraphInitializer: {
                auto outside = initializer_outside(f.bytes);
                if (!outside) return lib::fail(outside.error());
                if (*outside) return lib::fail("веса во внешнем файле");
                auto name = cut_value_name(f.bytes, kPbTensorName);
                if (!name) return lib::fail(name.error());
                out.initializers[*name] = f.encoded;
                break;
            }
            case kPbGraphInput:
            case kPbGraphOutput: {
                auto name = cut_value_name(f.bytes, kPbValueName);
                if (!name) return lib::fail(name.error());
                (f.number == kPbGraphInput ? out.inputs : out.outputs)[*name] = f.encoded;
                break;
            }
            case kPbGraphName:
            case kPbGraphDoc:
            case kPbGraphProperties:
                kept.push_back(f.encoded);
                break;
            case kPbGraphValueInfo:
            case kPbGraphQuantization:
                break;  // hints about values; the runtime works them out again
            default:
                return lib::fail("неизвестное поле графа");
        }
    }
    return lib::Ok{};
}

// Every value's reach, from the inputs down the nodes in file order.
lib::Result<std::map<std::string, unsigned>> cut_reaches(CutGraph& graph, const std::string& cut_input) {
    std::map<std::string, unsigned> reach;
    // An input that also has an initializer carries a default value and is counted as a constant,
    // not as an input of either side.
    for (const auto& [name, encoded] : graph.inputs)
        if (!graph.initializers.contains(name)) reach[name] = name == cut_input ? kReachCut : kReachHead;
    for (const auto& [name, encoded] : graph.initializers) reach[name] = kReachConstant;
    // The second test catches a cut input that has an initializer: it is in the map, but as a
    // constant.
    if (!reach.contains(cut_input) || reach[cut_input] != kReachCut) return lib::fail("нет входа " + cut_input);
    for (CutNode& node : graph.nodes) {
        for (const std::string& input : node.inputs) {
            // ONNX marks an omitted optional input with an empty name.
            if (input.empty()) continue;
            const auto it = reach.find(input);
            // One pass is enough only if producers come before their readers, as ONNX requires. A
            // name not met yet means that order is broken or the value does not exist.
            if (it == reach.end()) return lib::fail("узлы не по порядку");
            // The bits add up: a node reading a head value and a cut value gets 1 | 2 = 3 and
            // belongs to the tail. A node without inputs stays constant.
            node.reach |= it->second;
        }
        for (const std::string& output : node.outputs)
            if (!output.empty()) reach[output] = node.reach;
    }
    return reach;
}

}  // namespace

lib::Result<GraphCut> GraphCut::make(std::string model, const CutPlan& plan) {
    GraphCut cut;
    // The text sits behind a pointer so that its address stays the same when the GraphCut is
    // moved; a string member could move its characters and leave the views dangling.
    cut.bytes_ = std::make_unique<const std::string>(std::move(model));
    auto fields = wire::read_fields(*cut.bytes_);
    if (!fields) return lib::fail(fields.error());
    std::string_view graph_bytes;
    for (const Field& f : *fields) {
        if (f.number != kPbModelGraph) {
            // Everything but the graph, such as the operator set versions, is repeated unchanged
            // in both halves.
            cut.model_fields_.push_back(f.encoded);
        } else if (f.type != WireType::Bytes || !graph_bytes.empty()) {
            return lib::fail("модель не с одним графом");
        } else {
            graph_bytes = f.bytes;
        }
    }
    CutGraph graph;
    if (auto read = read_cut_graph(graph_bytes, graph, cut.graph_fields_); !read) return lib::fail(read.error());
    auto reach = cut_reaches(graph, plan.cut_input);
    if (!reach) return lib::fail(reach.error());
    // Maps each value to the index of the node that makes it. Values absent here are inputs or
    // initializers.
    std::map<std::string, std::size_t> producer;
    for (std::size_t i = 0; i < graph.nodes.size(); ++i)
        for (const std::string& output : graph.nodes[i].outputs) producer[output] = i;

    // Back from the wanted values to the inputs, the initializers, or (tail
    // only) the head's values, which become carried.
    const auto gather = [&](std::vector<std::string> wanted, bool tail, Part& part) -> lib::Status {
        // A walk with `wanted` as its stack. `seen` lets a value read by several nodes be handled
        // once.
        std::set<std::string> seen;
        std::vector<bool> nodes(graph.nodes.size(), false);
        std::set<std::string> inputs, initializers;
        while (!wanted.empty()) {
            const std::string value = std::move(wanted.back());
            wanted.pop_back();
            if (value.empty() || !seen.insert(value).second) continue;
            const auto at = reach->find(value);
            if (at == reach->end()) return lib::fail("нет значения " + value);
            // Constant values are not carried into the tail: the tail takes the nodes and
            // initializers behind them itself, so both halves may hold the same constant node.
            const bool head_value = at->second == kReachHead || (!tail && at->second == kReachConstant);
            // The head must be computable without the cut input, so meeting a value that depends
            // on it ends the cut. This is how a head output of the wrong kind is found.
            if (!tail && (at->second & kReachCut)) return lib::fail(value + " зависит от " + plan.cut_input);
            if (graph.initializers.contains(value)) {
                initializers.insert(value);
                // Models before IR 4 list their initializers among the inputs as well.
                if (graph.inputs.contains(value)) inputs.insert(value);
            } else if (const auto made = producer.find(value); made == producer.end()) {
                // Of the graph's plain inputs only the cut input may enter the tail. Any other has
                // to reach it through a node of the head.
                if (tail && head_value) return lib::fail("хвост читает вход " + value);
                inputs.insert(value);
            } else if (tail && head_value) {
                // The order in which the walk meets the values becomes the order of carried(), and
                // so that of the tail's extra inputs.
                if (std::find(cut.carried_.begin(), cut.carried_.end(), value) == cut.carried_.end())
                    cut.carried_.push_back(value);
            } else {
                nodes[made->second] = true;
                for (const std::string& input : graph.nodes[made->second].inputs) wanted.push_back(input);
            }
        }
        // The walk finds nodes backwards, but they are written in file order, which keeps
        // producers ahead of their readers in each half.
        for (std::size_t i = 0; i < graph.nodes.size(); ++i)
            if (nodes[i]) part.nodes.push_back(graph.nodes[i].encoded);
        for (const std::string& name : initializers) part.initializers.push_back(graph.initializers.at(name));
        for (const std::string& name : inputs) part.inputs.push_back(graph.inputs.at(name));
        return lib::Ok{};
    };

    // A tail output that ignores the cut input would leave nothing for the tail to compute, so the
    // reach must include the cut bit. A value of reach 3 passes.
    const auto tail_reach = reach->find(plan.tail_output);
    if (!graph.outputs.contains(plan.tail_output) || tail_reach == reach->end() || !(tail_reach->second & kReachCut))
        return lib::fail(plan.tail_output + " не зависит от " + plan.cut_input);
    // The tail has to be gathered before the head: this call fills `carried_`, which is added to
    // the head's wanted values below.
    if (auto tail = gather({plan.tail_output}, true, cut.tail_); !tail) return lib::fail(tail.error());
    cut.tail_.outputs.push_back(graph.outputs.at(plan.tail_output));
    std::vector<std::string> wanted = plan.head_outputs;
    for (const std::string& name : plan.head_outputs) {
        if (!graph.outputs.contains(name)) return lib::fail("нет выхода " + name);
        cut.head_.outputs.push_back(graph.outputs.at(name));
    }
    wanted.insert(wanted.end(), cut.carried_.begin(), cut.carried_.end());
    if (auto head = gather(wanted, false, cut.head_); !head) return lib::fail(head.error());
    cut.head_output_names_ = plan.head_outputs;
    return cut;
}

std::string GraphCut::model_of(const Part& part, const std::string& extra_inputs,
                               const std::string& extra_outputs) const {
    std::string graph;
    // Encoded fields can simply be joined, because a protobuf message is a sequence of tagged
    // fields and its repeated fields keep their relative order.
    for (const auto& group : {graph_fields_, part.nodes, part.initializers, part.inputs})
        for (const std::string_view field : group) graph.append(field);
    // The extra inputs follow the part's own, so in the tail the carried values come after the cut
    // input.
    graph.append(extra_inputs);
    for (const std::string_view field : part.outputs) graph.append(field);
    graph.append(extra_outputs);
    std::string out;
    for (const std::string_view field : model_fields_) out.append(field);
    wire::put_bytes_field(out, kPbModelGraph, graph);
    return out;
}

std::string GraphCut::head() const {
    std::string outputs;
    for (const std::string& name : carried_) {
        // A carried value the model gives out as well is among the head outputs already.
        if (std::find(head_output_names_.begin(), head_output_names_.end(), name) == head_output_names_.end())
            wire::put_bytes_field(outputs, kPbGraphOutput, untyped_value_info(name));
    }
    // The head's inputs are all in the part already; only the carried outputs are added, after the
    // planned ones.
    return model_of(head_, {}, outputs);
}

// Types are matched by name, so `carried_types` may come in any order and hold other values as
// well. A carried value without an entry fails, because a graph input has to declare its type.
lib::Result<std::string> GraphCut::tail(const std::vector<IoInfo>& carried_types) const {
    std::string inputs;
    for (const std::string& name : carried_) {
        const auto it = std::find_if(carried_types.begin(), carried_types.end(),
                                     [&](const IoInfo& info) { return info.name == name; });
        if (it == carried_types.end()) return lib::fail("нет типа значения " + name);
        auto info = typed_value_info(*it);
        if (!info) return lib::fail(info.error());
        wire::put_bytes_field(inputs, kPbGraphInput, *info);
    }
    return model_of(tail_, inputs, {});
}

}  // namespace asr
