#!/usr/bin/python3
"""Diarisation models of the real models' size for the diarisation benchmark,
which generates them into its cache folder when they are missing.

    /usr/bin/python3 tools/models/gen_bench_diar_models.py OUT

Each model is the small test model of gen_test_diar_models.py (the tone
detector and the band-power embedders, whose answers the benchmark's
two-voice audio relies on) beside a network of the real model's size and
kind with random weights, run on the same input. The network's output goes
into the model's output with a bounded weight far below the detector's
margins, so it costs what the real network costs and never changes an
answer:

  segmentation-3.0.onnx     1.47 M parameters: a strided convolution front
                            (80, 60, 60 filters) down to 589 frames, four
                            bidirectional LSTM layers of 128, two linear
                            layers; output [W, 625, 7] as log-softmax
  wespeaker_...resnet34_LM  6.4 M: a 2-D convolution stem (32, 64, 128, 256
                            channels, each halving time and frequency) and
                            ten 3x3 convolutions of 256, mean pooling, D 256
  3dspeaker_...eres2netv2   15.7 M: the same stem, eight 3x3 convolutions of
                            256, mean and standard-deviation pooling and a
                            head of 512 -> 4096 -> 2048 -> 192

The files carry the model metadata the peer toolkit reads (segmentation:
sample rate, window, frame shift, powerset; embedders: framework, output
size, no sample scaling, mean normalisation of the features), so both sides
load the same bytes. Deterministic (fixed seed).
"""
import os
import sys

import numpy as np
import onnx
from onnx import helper

from gen_test_asr_models import F32, I64, IR_VERSION, OPSET, Graph, tensor
from gen_test_diar_models import CLASSES, FRAME, FRAMES, LOCAL_BINS, WINDOW

RNG = np.random.default_rng(20261229)
LEAK = 1e-4  # weight of the network's bounded output in the model's answer


def weights(*shape, fan_in):
    return (RNG.standard_normal(shape, dtype=np.float32) * np.float32(np.sqrt(2.0 / fan_in))).astype(np.float32)


def save(g, path, inputs, outputs, metadata):
    graph = helper.make_graph(g.nodes, os.path.basename(path), inputs, outputs, g.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="velmora-bench-models")
    model.ir_version = IR_VERSION
    helper.set_model_props(model, {k: str(v) for k, v in metadata.items()})
    onnx.checker.check_model(model)
    with open(path, "wb") as f:
        f.write(model.SerializeToString())
    params = sum(int(np.prod(i.dims)) for i in g.inits)
    print(f"{os.path.basename(path)}: {params / 1e6:.2f} M parameters")


def bounded(g, x):
    """x / (1 + |x|_2) over the last axis: below 1 in length whatever the weights."""
    norm = g.op("ReduceL2", [x], axes=[-1], keepdims=1)
    return g.op("Div", [x, g.op("Add", [norm, g.const(1.0, np.float32)])])


def conv(g, x, c_in, c_out, kernel, stride, pads):
    w = g.const(weights(c_out, c_in, *kernel, fan_in=c_in * int(np.prod(kernel))), np.float32)
    b = g.const(np.zeros(c_out, np.float32), np.float32)
    return g.op("Relu", [g.op("Conv", [x, w, b], kernel_shape=list(kernel), strides=list(stride), pads=pads)])


def segmentation(path):
    g = Graph()
    # The detector of the test model.
    n = np.arange(FRAME)
    basis, group = [], []
    for k, bins in enumerate(LOCAL_BINS):
        for b in bins:
            basis += [np.cos(2 * np.pi * b * n / FRAME), np.sin(2 * np.pi * b * n / FRAME)]
            group += [k, k]
    basis = np.array(basis, dtype=np.float64).T
    summing = np.zeros((len(group), 3))
    for i, k in enumerate(group):
        summing[i, k] = 1.0
    agree = np.zeros((3, len(CLASSES)))
    bias = np.zeros(len(CLASSES))
    for c, members in enumerate(CLASSES):
        for k in range(3):
            agree[k, c] = 1.0 if k in members else -1.0
            bias[c] += 0.0 if k in members else 1.0
    f32 = lambda v: g.const(np.asarray(v, np.float32), np.float32)
    frames = g.op("Reshape", ["x", g.const(np.array([-1, FRAMES, FRAME], np.int64))])
    proj = g.op("MatMul", [frames, f32(basis)])
    power = g.op("MatMul", [g.op("Mul", [proj, proj]), f32(summing)])
    level = g.op("Add", [g.op("Mul", [g.op("ReduceMax", [power], axes=[-1], keepdims=1), f32(0.05)]), f32(1.0)])
    active = g.op("Clip", [g.op("Sub", [g.op("Div", [power, level]), f32(1.0)]), f32(0.0), f32(1.0)])
    scores = g.op("Add", [g.op("MatMul", [active, f32(agree)]), f32(bias)])

    # The network: convolutions on the waveform down to 589 frames, LSTMs.
    h = conv(g, "x", 1, 80, [251], [10], [0, 0])  # 15975
    h = g.op("MaxPool", [h], kernel_shape=[3], strides=[3])  # 5325
    h = conv(g, h, 80, 60, [5], [1], [0, 0])  # 5321
    h = g.op("MaxPool", [h], kernel_shape=[3], strides=[3])  # 1773
    h = conv(g, h, 60, 60, [5], [1], [0, 0])  # 1769
    h = g.op("MaxPool", [h], kernel_shape=[3], strides=[3])  # 589
    seq = g.op("Transpose", [h], perm=[2, 0, 1])  # [589, W, 60]
    width = 60
    for _ in range(4):
        hidden = 128
        w = g.const(weights(2, 4 * hidden, width, fan_in=width + hidden) * 0.5, np.float32)
        r = g.const(weights(2, 4 * hidden, hidden, fan_in=width + hidden) * 0.5, np.float32)
        b = g.const(np.zeros((2, 8 * hidden), np.float32), np.float32)
        y = g.op("LSTM", [seq, w, r, b], direction="bidirectional", hidden_size=hidden)  # [589, 2, W, 128]
        y = g.op("Transpose", [y], perm=[0, 2, 1, 3])
        seq = g.op("Reshape", [y, g.const(np.array([0, 0, 2 * hidden], np.int64))])  # [589, W, 256]
        width = 2 * hidden
    h = g.op("Relu", [g.op("MatMul", [seq, g.const(weights(256, 128, fan_in=256), np.float32)])])
    h = g.op("Relu", [g.op("MatMul", [h, g.const(weights(128, 128, fan_in=128), np.float32)])])
    h = g.op("MatMul", [h, g.const(weights(128, len(CLASSES), fan_in=128), np.float32)])  # [589, W, 7]
    # One bounded value per window, added to every class alike.
    per_window = g.op("ReduceMean", [bounded(g, h)], axes=[0, 2], keepdims=0)  # [W]
    shift = g.op("Reshape", [g.op("Mul", [per_window, f32(LEAK)]), g.const(np.array([-1, 1, 1], np.int64))])
    g.op("LogSoftmax", [g.op("Add", [scores, shift])], out="y", axis=-1)
    save(g, path, [tensor("x", F32, ["W", 1, WINDOW])], [tensor("y", F32, ["W", FRAMES, len(CLASSES)])], {
        "model_type": "pyannote-segmentation-3.0", "sample_rate": 16000, "window_size": WINDOW,
        "receptive_field_size": FRAME, "receptive_field_shift": FRAME, "num_speakers": 3,
        "powerset_max_classes": 2, "num_classes": len(CLASSES), "version": 1})


def embedder(path, input_name, dim, step, offset, blocks, head):
    g = Graph()
    f32 = lambda v: g.const(np.asarray(v, np.float32), np.float32)
    placement = np.zeros((80, dim))
    for i in range(80):
        placement[i, (step * i + offset) % dim] = 1.0 if i % 2 == 0 else -1.0
    power = g.op("ReduceMean", [g.op("Mul", [input_name, input_name])], axes=[1], keepdims=0)
    exact = g.op("MatMul", [g.op("Mul", [power, power]), f32(placement)])

    h = g.op("Unsqueeze", [input_name, g.const(np.array([1], np.int64))])  # [B, 1, T, 80]
    c = 1
    for out in (32, 64, 128, 256):
        h = conv(g, h, c, out, [3, 3], [2, 2], [1, 1, 1, 1])
        c = out
    for _ in range(blocks):
        h = conv(g, h, 256, 256, [3, 3], [1, 1], [1, 1, 1, 1])
    mean = g.op("ReduceMean", [h], axes=[2, 3], keepdims=0)  # [B, 256]
    if head:
        centred = g.op("Sub", [h, g.op("ReduceMean", [h], axes=[2, 3], keepdims=1)])
        std = g.op("Sqrt", [g.op("ReduceMean", [g.op("Mul", [centred, centred])], axes=[2, 3], keepdims=0)])
        pooled = g.op("Concat", [mean, std], axis=1)  # [B, 512]
        width = 512
        for out in head:
            pooled = g.op("MatMul", [pooled, g.const(weights(width, out, fan_in=width), np.float32)])
            if out != dim:
                pooled = g.op("Relu", [pooled])
            width = out
        net = pooled
    else:
        net = g.op("MatMul", [mean, g.const(weights(256, dim, fan_in=256), np.float32)])
    g.op("Add", [exact, g.op("Mul", [bounded(g, net), f32(LEAK)])], out="embedding")
    save(g, path, [tensor(input_name, F32, ["B", "T", 80])], [tensor("embedding", F32, ["B", dim])], {
        "framework": "wespeaker" if dim == 256 else "3d-speaker", "output_dim": dim, "sample_rate": 16000,
        "normalize_samples": 1, "language": "English", "feature_normalize_type": "global-mean"})


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "bench-diar-models"
    os.makedirs(out, exist_ok=True)
    segmentation(os.path.join(out, "segmentation-3.0.onnx"))
    embedder(os.path.join(out, "wespeaker_en_voxceleb_resnet34_LM.onnx"), "feats", 256, 7, 3, 10, None)
    embedder(os.path.join(out, "3dspeaker_speech_eres2netv2_sv_zh-cn_16k-common.onnx"), "x", 192, 5, 1, 8,
             (4096, 2048, 192))


if __name__ == "__main__":
    main()
