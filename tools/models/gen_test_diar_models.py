#!/usr/bin/python3
"""Builds the small diarisation models the tests run on.

They carry the tensor contracts the program reads and compute simple functions
of their inputs, so a test that writes tones into the audio knows the result:

  segmentation   x f32 [W, 1, 160000] -> y f32 [W, 625, 7]. Each window is cut
                 into 625 frames of 256 samples (16 ms). Local speaker 0 is the
                 power at 312.5 and 625 Hz, local speaker 1 at 1125 and 1687.5 Hz,
                 local speaker 2 at 2500, 3125, 4000 and 4500 Hz (DFT bins of
                 the 256-sample frame). A local speaker is active when its power
                 is more than twice (5 % of the strongest power + 1); the class
                 score of each powerset class is the number of local speakers
                 that agree with it (active inside the class, silent outside),
                 so the argmax is the set of active speakers, the first pair
                 when all three are.
  embedders      first input f32 [B, T, 80] -> first output f32 [B, D]: the
                 square of each band's mean square over time (peaks where a
                 voice's tones switch), with its 80 values placed into D slots
                 by a fixed signed permutation (cosines are kept).
                 wespeaker: input "feats", D 256; 3dspeaker: input "x", D 192.

Speakers made of tone pairs that alternate every 125 ms (A: 312.5/625 Hz,
B: 1125/1687.5 Hz, C: 2500/3125 Hz, D: 4000/4500 Hz) come out with same-speaker
cosines above 0.98 and cross-speaker cosines below 0.2. A steady tone gives
all-zero features and a zero vector.

Broken variants for the error paths:
  segmentation_wide.onnx    9 classes instead of at most 7
  embedder_flat.onnx        output of rank 1

Deterministic: the same onnx version writes the same bytes. Run with Debian's
python3-onnx (IR 8, opset 17):

    /usr/bin/python3 tools/models/gen_test_diar_models.py tests/data/diar
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8
F32 = TensorProto.FLOAT

WINDOW = 160000
FRAME = 256
FRAMES = WINDOW // FRAME  # 625
LOCAL_BINS = [[5, 10], [18, 27], [40, 50, 64, 72]]
# Local speakers of each powerset class.
CLASSES = [[], [0], [1], [2], [0, 1], [0, 2], [1, 2]]


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="velmora-test")
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    with open(path, "wb") as f:
        f.write(model.SerializeToString())


def const(name, value):
    return numpy_helper.from_array(np.asarray(value, dtype=np.float32), name)


def segmentation(path, classes=CLASSES):
    n = np.arange(FRAME)
    basis = []
    group = []
    for k, bins in enumerate(LOCAL_BINS):
        for b in bins:
            basis.append(np.cos(2 * np.pi * b * n / FRAME))
            basis.append(np.sin(2 * np.pi * b * n / FRAME))
            group += [k, k]
    basis = np.array(basis, dtype=np.float64).T  # [256, 16]
    summing = np.zeros((len(group), 3))
    for i, k in enumerate(group):
        summing[i, k] = 1.0
    agree = np.zeros((3, len(classes)))
    bias = np.zeros(len(classes))
    for c, members in enumerate(classes):
        for k in range(3):
            if k in members:
                agree[k, c] = 1.0
            else:
                agree[k, c] = -1.0
                bias[c] += 1.0
    nodes = [
        helper.make_node("Reshape", ["x", "frames_shape"], ["frames"]),
        helper.make_node("MatMul", ["frames", "basis"], ["proj"]),
        helper.make_node("Mul", ["proj", "proj"], ["proj_sq"]),
        helper.make_node("MatMul", ["proj_sq", "summing"], ["power"]),
        helper.make_node("ReduceMax", ["power"], ["strongest"], axes=[-1], keepdims=1),
        helper.make_node("Mul", ["strongest", "share"], ["scaled"]),
        helper.make_node("Add", ["scaled", "one"], ["level"]),
        helper.make_node("Div", ["power", "level"], ["ratio"]),
        helper.make_node("Sub", ["ratio", "one"], ["over"]),
        helper.make_node("Clip", ["over", "zero", "one"], ["active"]),
        helper.make_node("MatMul", ["active", "agree"], ["agreement"]),
        helper.make_node("Add", ["agreement", "bias"], ["y"]),
    ]
    inits = [
        numpy_helper.from_array(np.array([-1, FRAMES, FRAME], dtype=np.int64), "frames_shape"),
        const("basis", basis), const("summing", summing), const("share", 0.05), const("one", 1.0),
        const("zero", 0.0), const("agree", agree), const("bias", bias),
    ]
    graph = helper.make_graph(
        nodes, "segmentation", [helper.make_tensor_value_info("x", F32, ["W", 1, WINDOW])],
        [helper.make_tensor_value_info("y", F32, ["W", FRAMES, len(classes)])], inits)
    save(graph, path)


def embedder(path, input_name, dim, step, offset, flat=False):
    placement = np.zeros((80, dim))
    for i in range(80):
        placement[i, (step * i + offset) % dim] = 1.0 if i % 2 == 0 else -1.0
    nodes = [
        helper.make_node("Mul", [input_name, input_name], ["squares"]),
        helper.make_node("ReduceMean", ["squares"], ["power"], axes=[1], keepdims=0),
        helper.make_node("Mul", ["power", "power"], ["peaks"]),
        helper.make_node("MatMul", ["peaks", "placement"], ["embedding" if not flat else "wide"]),
    ]
    out_shape = ["B", dim]
    if flat:
        nodes.append(helper.make_node("Reshape", ["wide", "flat_shape"], ["embedding"]))
        out_shape = ["N"]
    inits = [const("placement", placement)]
    if flat:
        inits.append(numpy_helper.from_array(np.array([-1], dtype=np.int64), "flat_shape"))
    graph = helper.make_graph(
        nodes, "embedder", [helper.make_tensor_value_info(input_name, F32, ["B", "T", 80])],
        [helper.make_tensor_value_info("embedding", F32, out_shape)], inits)
    save(graph, path)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "tests/data/diar"
    os.makedirs(out, exist_ok=True)
    segmentation(os.path.join(out, "segmentation-3.0.onnx"))
    embedder(os.path.join(out, "wespeaker_en_voxceleb_resnet34_LM.onnx"), "feats", 256, 7, 3)
    embedder(os.path.join(out, "3dspeaker_speech_eres2netv2_sv_zh-cn_16k-common.onnx"), "x", 192, 5, 1)
    segmentation(os.path.join(out, "segmentation_wide.onnx"), CLASSES + [[0], [1]])
    embedder(os.path.join(out, "embedder_flat.onnx"), "feats", 64, 3, 0, flat=True)


if __name__ == "__main__":
    main()
