#pragma once
// An ONNX model cut in two by what depends on one of its inputs: the head
// holds every node that does not depend on it, the tail every node that does.
// The tail reads from the head the values that cross the cut ("carried"), so
// head then tail computes what the whole model computes, node for node, and a
// caller can run the head only when its inputs change.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "asr/ort.h"
#include "lib/result.h"

namespace asr {

struct CutPlan {
    std::string cut_input;                  // the input the tail depends on
    std::vector<std::string> head_outputs;  // outputs of the model the head gives
    std::string tail_output;                // the output of the model the tail gives
};

class GraphCut {
public:
    // Fails with the reason when the model cannot be cut so: a head output
    // that depends on the cut input or a tail output that does not, a tail
    // node reading another input directly, subgraphs, weights kept outside
    // the file or sparse, nodes out of order, a malformed file.
    static lib::Result<GraphCut> make(std::string model, const CutPlan& plan);

    // The head's model: the inputs its nodes read; the head outputs, then the
    // carried values (untyped: the runtime infers them).
    std::string head() const;
    // The values the tail reads from the head, in the order the head gives them.
    const std::vector<std::string>& carried() const { return carried_; }
    // The tail's model: the cut input and the carried values, typed as
    // `carried_types` (one per carried value, as the head's session reports
    // them), in; the tail output out.
    lib::Result<std::string> tail(const std::vector<IoInfo>& carried_types) const;

private:
    struct Part {
        std::vector<std::string_view> nodes, initializers, inputs, outputs;
    };
    std::string model_of(const Part& part, const std::string& extra_inputs, const std::string& extra_outputs) const;

    std::unique_ptr<const std::string> bytes_;    // what every view below points into
    std::vector<std::string_view> model_fields_;  // the model's fields but its graph
    std::vector<std::string_view> graph_fields_;  // the graph's name, text and properties
    Part head_, tail_;
    std::vector<std::string> head_output_names_;
    std::vector<std::string> carried_;
};

}  // namespace asr
