#!/usr/bin/python3
"""Recognition models of the real models' size with random weights, for the
engine benchmark, which generates them into its cache folder when they are
missing (never committed: several gigabytes).

    /usr/bin/python3 tools/models/gen_bench_asr_models.py OUT [FAMILY ...]

Families (all by default):
  gigaam          GigaAM v3 CTC (257 tokens) and v4 RNNT (LSTM prediction
                  network of 320, joint over 1025 tokens) on one Conformer
                  encoder shape: 16 layers, width 768, 16 heads, 64 mels in,
                  4x subsampling
  parakeet        Parakeet TDT 0.6B: 24 FastConformer layers, width 1024,
                  8 heads, 128 mels, 8x subsampling; two-layer LSTM
                  decoder_joint of 640 over 8193 tokens and 5 durations
  whisper-base    6 + 6 layers, width 512, 8 heads, 80 mels, 51865 tokens
  whisper-turbo   large-v3-turbo: 32 + 4 layers, width 1280, 20 heads,
                  128 mels, 51866 tokens

The Conformer layers are the usual two half-step feed-forward blocks around
self-attention and a depthwise convolution module; relative positions and
batch normalisation are left out (they add little time), and the
subsampling is one stacked projection. Weights are float32: the real GigaAM
v4 and Parakeet encoders ship int8, but Debian's python3-onnx has no
quantiser, so the "int8" file name holds float weights.

Beside our layout, peer/ holds the same weights in the layout of the peer
toolkit the benchmark compares with: peer/ctc (the CTC graph with its model
metadata, tokens.txt) and peer/tdt (the encoder with metadata, sharing our
weight file through a hard link; the merged decoder_joint split into
decoder.onnx and joiner.onnx with the same weights).

Random weights give random choices, so the blank gets a bias (estimated on
unit-variance encoder rows, which the final layer norm gives) that leaves a
speech-like share of frames to tokens, and Whisper's end of text comes after
about 100 tokens a window.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import helper

from gen_test_asr_models import F32, I32, I64, IR_VERSION, OPSET, Graph, tensor

RNG = np.random.default_rng(20240611)
LARGE = 1_500_000_000  # bytes of weights above which a model keeps them in a .data file beside it


def normal(*shape, scale=1.0):
    return RNG.standard_normal(shape, dtype=np.float32) * np.float32(scale)


def weight(g, *shape, scale=None):
    return g.const(normal(*shape, scale=scale if scale is not None else 1.0 / np.sqrt(shape[0])), np.float32)


def zeros(g, n):
    return g.const(np.zeros(n, np.float32), np.float32)


def linear(g, x, n_in, n_out, bias=True, gain=1.0):
    y = g.op("MatMul", [x, weight(g, n_in, n_out, scale=gain / np.sqrt(n_in))])
    return g.op("Add", [y, zeros(g, n_out)]) if bias else y


def layer_norm(g, x, d):
    return g.op("LayerNormalization", [x, g.const(np.ones(d, np.float32), np.float32), zeros(g, d)], axis=-1,
                epsilon=1e-5)


def swish(g, x):
    return g.op("Mul", [x, g.op("Sigmoid", [x])])


def gelu(g, x):
    erf = g.op("Erf", [g.op("Div", [x, g.const(np.sqrt(2.0), np.float32)])])
    return g.op("Mul", [g.op("Mul", [x, g.op("Add", [erf, g.const(1.0, np.float32)])]), g.const(0.5, np.float32)])


def heads(g, x, h, dk):
    """[B, S, h*dk] -> [B, h, S, dk]"""
    return g.op("Transpose", [g.op("Reshape", [x, g.const([0, 0, h, dk])])], perm=[0, 2, 1, 3])


def attend(g, q, k, v, d, h, mask=None):
    """Scaled dot-product attention over [B, h, S, dk] heads -> [B, S, d] (no output projection)."""
    scores = g.op("Div", [g.op("MatMul", [q, g.op("Transpose", [k], perm=[0, 1, 3, 2])]),
                          g.const(np.sqrt(d // h), np.float32)])
    if mask is not None:
        scores = g.op("Add", [scores, mask])
    ctx = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])
    return g.op("Reshape", [g.op("Transpose", [ctx], perm=[0, 2, 1, 3]), g.const([0, 0, d])])


def self_attention(g, x, d, h, gain=1.0):
    q, k, v = (heads(g, linear(g, x, d, d), h, d // h) for _ in range(3))
    return linear(g, attend(g, q, k, v, d, h), d, d, gain=gain)


def feed_forward(g, x, d, act, gain=1.0):
    return linear(g, act(g, linear(g, x, d, 4 * d)), 4 * d, d, gain=gain)


def half(g, x):
    return g.op("Mul", [x, g.const(0.5, np.float32)])


def convolution(g, x, d, kernel):
    """Conformer convolution module: pointwise GLU, depthwise conv, swish, pointwise."""
    glu = g.op("Mul", [linear(g, x, d, d), g.op("Sigmoid", [linear(g, x, d, d)])])
    y = g.op("Transpose", [glu], perm=[0, 2, 1])
    y = g.op("Conv", [y, weight(g, d, 1, kernel, scale=1 / np.sqrt(kernel)), zeros(g, d)], group=d,
             kernel_shape=[kernel], pads=[kernel // 2, kernel // 2])
    y = g.op("Transpose", [swish(g, y)], perm=[0, 2, 1])
    return linear(g, y, d, d, gain=BRANCH_GAIN)


# Random attention averages the frames together, and sixteen layers of it leave
# every frame alike (one token, or none, per chunk): the branches start small,
# so the frames keep what told them apart at the input.
BRANCH_GAIN = 0.2


def conformer_layer(g, x, d, h, kernel):
    x = g.op("Add", [x, half(g, feed_forward(g, layer_norm(g, x, d), d, swish, BRANCH_GAIN))])
    x = g.op("Add", [x, self_attention(g, layer_norm(g, x, d), d, h, BRANCH_GAIN)])
    x = g.op("Add", [x, convolution(g, layer_norm(g, x, d), d, kernel)])
    x = g.op("Add", [x, half(g, feed_forward(g, layer_norm(g, x, d), d, swish, BRANCH_GAIN))])
    return layer_norm(g, x, d)


def conformer(g, features, mels, stack, d, layers, h, kernel):
    """features [1, mels, T] -> [1, T div stack, d]"""
    frames = g.op("Div", [g.op("Slice", [g.op("Shape", [features]), g.const([2]), g.const([3])]), g.const([stack])])
    # Each band's level over the chunk is the same for every frame: only what varies goes in.
    varying = g.op("Sub", [features, g.op("ReduceMean", [features], axes=[2], keepdims=1)])
    x = g.op("Transpose", [varying], perm=[0, 2, 1])
    x = g.op("Slice", [x, g.const([0]), g.op("Mul", [frames, g.const([stack])]), g.const([1])])
    x = g.op("Reshape", [x, g.op("Concat", [g.const([1]), frames, g.const([stack * mels])], axis=0)])
    x = linear(g, x, stack * mels, d)
    for _ in range(layers):
        x = conformer_layer(g, x, d, h, kernel)
    return x


def save(g, path, inputs, outputs, metadata=None):
    graph = helper.make_graph(g.nodes, os.path.basename(path), inputs, outputs, g.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="velmora-bench-models")
    model.ir_version = IR_VERSION
    helper.set_model_props(model, metadata or {})
    os.makedirs(os.path.dirname(path), exist_ok=True)
    large = sum(t.ByteSize() for t in g.inits) > LARGE
    if large:
        data = os.path.basename(path) + ".data"
        if os.path.exists(os.path.join(os.path.dirname(path), data)):
            os.remove(os.path.join(os.path.dirname(path), data))
        onnx.save_model(model, path, save_as_external_data=True, all_tensors_to_one_file=True, location=data,
                        size_threshold=4096)
        onnx.checker.check_model(path)
    else:
        onnx.checker.check_model(model)
        onnx.save_model(model, path)
    g.nodes.clear()
    g.inits.clear()


def with_metadata(source, target, metadata):
    """The model at source, weights shared (a .data file is hard-linked), with metadata added."""
    model = onnx.load(source, load_external_data=False)
    helper.set_model_props(model, metadata)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    onnx.save_model(model, target)
    data = source + ".data"
    if os.path.exists(data):
        linked = os.path.join(os.path.dirname(target), os.path.basename(data))
        if os.path.exists(linked):
            os.remove(linked)
        os.link(data, linked)


def blank_bias(scores, blank, emit_share):
    """The bias on the blank that leaves `emit_share` of the rows to a token."""
    others = np.delete(scores, blank, axis=1).max(axis=1) - scores[:, blank]
    return float(np.quantile(others, 1.0 - emit_share))


def vocab_lines(size, blank_text="<blk>"):
    return "".join(f"\u2581w{i} {i}\n" for i in range(size - 1)) + f"{blank_text} {size - 1}\n"


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


GIGAAM = dict(mels=64, stack=4, d=768, layers=16, h=16, kernel=5)


def gigaam_models(out):
    d = GIGAAM["d"]
    features = [tensor("features", F32, [1, 64, "T"]), tensor("feature_lengths", I64, [1])]
    # CTC head over 257 tokens; about one frame in six gives a token (4 a second)
    vocab = 257
    g = Graph()
    x = conformer(g, "features", **GIGAAM)
    w = normal(d, vocab, scale=1 / np.sqrt(d))
    bias = np.zeros(vocab, np.float32)
    bias[vocab - 1] = blank_bias(normal(4000, d) @ w, vocab - 1, 0.16)
    logits = g.op("Add", [g.op("MatMul", [x, g.const(w, np.float32)]), g.const(bias, np.float32)])
    g.op("LogSoftmax", [logits], "log_probs", axis=-1)
    ctc = os.path.join(out, "gigaam", "v3", "v3_e2e_ctc.onnx")
    save(g, ctc, features, [tensor("log_probs", F32, [1, "F", vocab])])
    write(os.path.join(out, "gigaam", "v3", "v3_e2e_ctc_vocab.txt"), vocab_lines(vocab))
    with_metadata(ctc, os.path.join(out, "peer", "ctc", "model.onnx"),
                  {"vocab_size": str(vocab), "subsampling_factor": "4", "normalize_type": "", "is_giga_am": "1",
                   "model_type": "EncDecCTCModel"})
    write(os.path.join(out, "peer", "ctc", "tokens.txt"), vocab_lines(vocab))

    # RNN transducer: encoder, LSTM prediction network, joint with argmax inside
    vocab, hidden, joint = 1025, 320, 320
    g = Graph()
    x = conformer(g, "features", **GIGAAM)
    g.op("Identity", [x], "enc")
    g.op("Div", ["feature_lengths", g.const([4])], "enc_lengths")
    v4 = os.path.join(out, "gigaam", "v4")
    save(g, os.path.join(v4, "v4_rnnt_encoder.int8.onnx"), features,
         [tensor("enc", F32, [1, "F", d]), tensor("enc_lengths", I64, [1])])

    g = Graph()
    emb = g.op("Gather", [weight(g, vocab, hidden, scale=1.0), "x"])  # [1, 1, H]
    yh, yc = lstm(g, emb, hidden, hidden, "h", "c")
    g.op("Identity", [yh], "ho")
    g.op("Identity", [yc], "co")
    g.op("Reshape", [linear(g, yh, hidden, d), g.const([1, d])], "pred")
    save(g, os.path.join(v4, "v4_rnnt_decoder.onnx"),
         [tensor("x", I64, [1, 1]), tensor("h", F32, [1, 1, hidden]), tensor("c", F32, [1, 1, hidden])],
         [tensor("pred", F32, [1, d]), tensor("ho", F32, [1, 1, hidden]), tensor("co", F32, [1, 1, hidden])])

    g = Graph()
    w_enc, w_pred = normal(d, joint, scale=1 / np.sqrt(d)), normal(d, joint, scale=1 / np.sqrt(d))
    w_out = normal(joint, vocab, scale=1 / np.sqrt(joint))
    z = g.op("Relu", [g.op("Add", [g.op("MatMul", ["enc", g.const(w_enc, np.float32)]),
                                   g.op("MatMul", ["pred", g.const(w_pred, np.float32)])])])
    scores = g.op("MatMul", [z, g.const(w_out, np.float32)])
    sim = np.maximum(normal(4000, d) @ w_enc + 0.3 * normal(4000, d) @ w_pred, 0) @ w_out
    bias = np.zeros(vocab, np.float32)
    bias[vocab - 1] = blank_bias(sim, vocab - 1, 0.16)
    scores = g.op("Add", [scores, g.const(bias, np.float32)])
    g.op("ArgMax", [scores], "labels", axis=1, keepdims=0)
    save(g, os.path.join(v4, "v4_rnnt_joint.onnx"), [tensor("enc", F32, [8, d]), tensor("pred", F32, [1, d])],
         [tensor("labels", I64, [8])])
    write(os.path.join(v4, "v4_rnnt_e2e_vocab.txt"), vocab_lines(vocab))


def lstm(g, x, n_in, hidden, h0, c0):
    """One layer over a sequence of one step; returns (Y_h, Y_c) [1, 1, H]."""
    w = weight(g, 1, 4 * hidden, n_in, scale=1.0 / np.sqrt(n_in))
    r = weight(g, 1, 4 * hidden, hidden, scale=1.0 / np.sqrt(hidden))
    b = g.const(np.zeros((1, 8 * hidden), np.float32), np.float32)
    yh, yc = g.name("yh"), g.name("yc")
    g.nodes.append(helper.make_node("LSTM", [x, w, r, b, "", h0, c0], ["", yh, yc], hidden_size=hidden))
    return yh, yc


PARAKEET = dict(mels=128, stack=8, d=1024, layers=24, h=8, kernel=9)
TDT_VOCAB, TDT_DURATIONS, TDT_HIDDEN, TDT_LAYERS = 8193, 5, 640, 2


def prediction_network(g, weights):
    """targets i32 [1, 1], states [2, B, H] -> last layer output [1, 1, H]; output_states_1/2."""
    target = g.op("Cast", ["targets"], to=I64)
    inp = g.op("Gather", [g.const(weights["embedding"], np.float32), target])  # [1, 1, H]
    hs, cs = [], []
    for layer, (w, r) in enumerate(weights["lstm"]):
        h0 = g.op("Slice", ["input_states_1", g.const([layer]), g.const([layer + 1]), g.const([0])])
        c0 = g.op("Slice", ["input_states_2", g.const([layer]), g.const([layer + 1]), g.const([0])])
        yh, yc = g.name("yh"), g.name("yc")
        g.nodes.append(helper.make_node("LSTM", [inp, g.const(w, np.float32), g.const(r, np.float32),
                                                 g.const(np.zeros((1, 8 * TDT_HIDDEN)), np.float32), "", h0, c0],
                                        ["", yh, yc],
                                        hidden_size=TDT_HIDDEN))
        hs.append(yh)
        cs.append(yc)
        inp = yh
    g.op("Concat", hs, "output_states_1", axis=0)
    g.op("Concat", cs, "output_states_2", axis=0)
    return inp


def joint_network(g, weights, frame, dec):
    """frame [..., D], dec [..., H] -> token and duration scores [..., V + durations]."""
    z = g.op("Relu", [g.op("Add", [g.op("MatMul", [frame, g.const(weights["enc"], np.float32)]),
                                   g.op("MatMul", [dec, g.const(weights["dec"], np.float32)])])])
    return g.op("Add", [g.op("MatMul", [z, g.const(weights["out"], np.float32)]),
                        g.const(weights["bias"], np.float32)])


def tdt_weights(d):
    h, v = TDT_HIDDEN, TDT_VOCAB + TDT_DURATIONS
    weights = {"embedding": normal(TDT_VOCAB, h),
               "lstm": [(normal(1, 4 * h, h, scale=1 / np.sqrt(h)), normal(1, 4 * h, h, scale=1 / np.sqrt(h)))
                        for _ in range(TDT_LAYERS)],
               "enc": normal(d, h, scale=1 / np.sqrt(d)), "dec": normal(h, h, scale=1 / np.sqrt(h)),
               "out": normal(h, v, scale=1 / np.sqrt(h))}
    # About one frame in three gives a token (12.5 frames a second), mostly one frame on.
    sim = np.maximum(normal(4000, d) @ weights["enc"] + 0.3 * normal(4000, h) @ weights["dec"], 0) @ weights["out"]
    bias = np.zeros(v, np.float32)
    bias[TDT_VOCAB - 1] = blank_bias(sim[:, :TDT_VOCAB], TDT_VOCAB - 1, 0.3)
    bias[TDT_VOCAB + 1] = 3.0
    weights["bias"] = bias
    return weights


def parakeet_models(out):
    d, h = PARAKEET["d"], TDT_HIDDEN
    folder, peer = os.path.join(out, "parakeet"), os.path.join(out, "peer", "tdt")
    g = Graph()
    x = conformer(g, "audio_signal", **PARAKEET)
    g.op("Transpose", [x], "outputs", perm=[0, 2, 1])
    g.op("Div", ["length", g.const([8])], "encoded_lengths")
    encoder = os.path.join(folder, "encoder-model.onnx")
    save(g, encoder, [tensor("audio_signal", F32, [1, 128, "T"]), tensor("length", I64, [1])],
         [tensor("outputs", F32, [1, d, "F"]), tensor("encoded_lengths", I64, [1])])
    with_metadata(encoder, os.path.join(peer, "encoder.onnx"),
                  {"vocab_size": str(TDT_VOCAB - 1), "subsampling_factor": "8", "normalize_type": "per_feature",
                   "pred_rnn_layers": str(TDT_LAYERS), "pred_hidden": str(h), "feat_dim": "128",
                   "model_type": "EncDecRNNTBPEModel", "url": "bench/parakeet-tdt-0.6b-shaped"})

    parakeet_heads(out)


def parakeet_heads(out):
    d, h = PARAKEET["d"], TDT_HIDDEN
    folder, peer = os.path.join(out, "parakeet"), os.path.join(out, "peer", "tdt")
    weights = tdt_weights(d)
    scores_size = TDT_VOCAB + TDT_DURATIONS
    states_in = [tensor("input_states_1", F32, [TDT_LAYERS, "B", h]),
                 tensor("input_states_2", F32, [TDT_LAYERS, "B", h])]
    states_out = [tensor("output_states_1", F32, [TDT_LAYERS, "B", h]),
                  tensor("output_states_2", F32, [TDT_LAYERS, "B", h])]
    target_in = [tensor("targets", I32, [1, 1]), tensor("target_length", I32, [1])]

    # As the exported model: frames [1, D, T] meet the prediction [1, U, H]
    # in scores [1, T, U, V + durations].
    g = Graph()
    dec = g.op("Reshape", [prediction_network(g, weights), g.const([1, 1, 1, h])])
    frames = g.op("Unsqueeze", [g.op("Transpose", ["encoder_outputs"], perm=[0, 2, 1]), g.const([2])])
    g.op("Identity", [joint_network(g, weights, frames, dec)], "outputs")
    save(g, os.path.join(folder, "decoder_joint-model.onnx"),
         [tensor("encoder_outputs", F32, [1, d, "T"])] + target_in + states_in,
         [tensor("outputs", F32, [1, "T", 1, scores_size])] + states_out)
    write(os.path.join(folder, "vocab.txt"), vocab_lines(TDT_VOCAB))

    g = Graph()
    g.op("Transpose", [prediction_network(g, weights)], "decoder_output", perm=[1, 2, 0])
    g.op("Identity", ["target_length"], "decoder_output_length")
    save(g, os.path.join(peer, "decoder.onnx"), target_in + states_in,
         [tensor("decoder_output", F32, [1, h, 1]), tensor("decoder_output_length", I32, [1])] + states_out)
    g = Graph()
    frame = g.op("Reshape", ["encoder_output", g.const([1, d])])
    dec = g.op("Reshape", ["decoder_output", g.const([1, h])])
    g.op("Reshape", [joint_network(g, weights, frame, dec), g.const([1, 1, 1, scores_size])], "logit")
    save(g, os.path.join(peer, "joiner.onnx"),
         [tensor("encoder_output", F32, [1, d, 1]), tensor("decoder_output", F32, [1, h, 1])],
         [tensor("logit", F32, [1, 1, 1, scores_size])])
    write(os.path.join(peer, "tokens.txt"), vocab_lines(TDT_VOCAB))


EOT, SOT = 50257, 50258
WHISPER = {"whisper-base": dict(d=512, h=8, encoder_layers=6, decoder_layers=6, mels=80, vocab=51865),
           "whisper-turbo": dict(d=1280, h=20, encoder_layers=32, decoder_layers=4, mels=128, vocab=51866)}


def whisper_models(out, d, h, encoder_layers, decoder_layers, mels, vocab_size, n_ctx=1500):
    dk = d // h
    os.makedirs(os.path.join(out, "onnx"), exist_ok=True)
    g = Graph()
    x = g.op("Conv", ["input_features", weight(g, d, mels, 3, scale=1 / np.sqrt(3 * mels)), zeros(g, d)],
             pads=[1, 1], kernel_shape=[3])
    x = g.op("Conv", [gelu(g, x), weight(g, d, d, 3, scale=1 / np.sqrt(3 * d)), zeros(g, d)], pads=[1, 1],
             strides=[2], kernel_shape=[3])
    x = g.op("Add", [g.op("Transpose", [gelu(g, x)], perm=[0, 2, 1]), weight(g, n_ctx, d, scale=0.02)])
    for _ in range(encoder_layers):
        y = layer_norm(g, x, d)
        x = g.op("Add", [x, self_attention(g, y, d, h)])
        x = g.op("Add", [x, feed_forward(g, layer_norm(g, x, d), d, gelu)])
    g.op("Identity", [layer_norm(g, x, d)], "last_hidden_state")
    save(g, os.path.join(out, "onnx", "encoder_model.onnx"), [tensor("input_features", F32, ["B", mels, 3000])],
         [tensor("last_hidden_state", F32, ["B", n_ctx, d])])

    embedding = normal(vocab_size, d, scale=0.02)
    positions = normal(448, d, scale=0.02)
    layer_weights = [[normal(d, d, scale=1 / np.sqrt(d)) for _ in range(8)] +
                     [normal(d, 4 * d, scale=1 / np.sqrt(d)), normal(4 * d, d, scale=1 / np.sqrt(4 * d))]
                     for _ in range(decoder_layers)]

    def decoder(with_past):
        g = Graph()
        emb = g.const(embedding, np.float32)
        x = g.op("Gather", [emb, "input_ids"])
        if with_past:
            start = g.op("Slice", [g.op("Shape", ["past_key_values.0.decoder.key"]), g.const([2]), g.const([3])])
        else:
            start = g.const([0])
        length = g.op("Slice", [g.op("Shape", ["input_ids"]), g.const([1]), g.const([2])])
        x = g.op("Add", [x, g.op("Slice", [g.const(positions, np.float32), start, g.op("Add", [start, length]),
                                           g.const([0])])])
        mask = None
        if not with_past:
            tri = np.triu(np.full((448, 448), -1e9, np.float32), 1)
            mask = g.op("Slice", [g.const(tri, np.float32), g.const([0, 0]), g.op("Concat", [length, length], axis=0),
                                  g.const([0, 1])])
        outputs, past_inputs = [], []
        for i, w in enumerate(layer_weights):
            c = lambda a: g.const(a, np.float32)  # noqa: E731
            y = layer_norm(g, x, d)
            q, k, v = (heads(g, g.op("MatMul", [y, c(w[j])]), h, dk) for j in range(3))
            if with_past:
                pk, pv = f"past_key_values.{i}.decoder.key", f"past_key_values.{i}.decoder.value"
                past_inputs += [pk, pv]
                k = g.op("Concat", [pk, k], axis=2)
                v = g.op("Concat", [pv, v], axis=2)
            g.op("Identity", [k], f"present.{i}.decoder.key")
            g.op("Identity", [v], f"present.{i}.decoder.value")
            outputs += [(f"present.{i}.decoder.key", "P1"), (f"present.{i}.decoder.value", "P1")]
            x = g.op("Add", [x, g.op("MatMul", [attend(g, q, k, v, d, h, mask), c(w[3])])])
            q = heads(g, g.op("MatMul", [layer_norm(g, x, d), c(w[4])]), h, dk)
            if with_past:
                ek, ev = f"past_key_values.{i}.encoder.key", f"past_key_values.{i}.encoder.value"
                past_inputs += [ek, ev]
            else:
                ek = g.op("Identity", [heads(g, g.op("MatMul", ["encoder_hidden_states", c(w[5])]), h, dk)],
                          f"present.{i}.encoder.key")
                ev = g.op("Identity", [heads(g, g.op("MatMul", ["encoder_hidden_states", c(w[6])]), h, dk)],
                          f"present.{i}.encoder.value")
                outputs += [(ek, n_ctx), (ev, n_ctx)]
            x = g.op("Add", [x, g.op("MatMul", [attend(g, q, ek, ev, d, h), c(w[7])])])
            y = layer_norm(g, x, d)
            x = g.op("Add", [x, g.op("MatMul", [gelu(g, g.op("MatMul", [y, c(w[8])])), c(w[9])])])
        logits = g.op("MatMul", [layer_norm(g, x, d), g.op("Transpose", [emb], perm=[1, 0])])
        if with_past:
            # End of text once about 100 tokens are out, as for half a minute of speech.
            late = g.op("Relu", [g.op("Sub", [g.op("Cast", [start], to=F32), g.const([100.0], np.float32)])])
            eot = np.zeros(vocab_size, np.float32)
            eot[EOT] = 1000.0
            logits = g.op("Add", [logits, g.op("Mul", [g.const(eot, np.float32), late])])
        g.op("Identity", [logits], "logits")
        inputs = [tensor("input_ids", I64, ["B", 1 if with_past else 4])]
        if not with_past:
            inputs.append(tensor("encoder_hidden_states", F32, ["B", n_ctx, d]))
        for name in past_inputs:
            inputs.append(tensor(name, F32, ["B", h, n_ctx if ".encoder." in name else "P", dk]))
        outs = [tensor("logits", F32, ["B", "S", vocab_size])] + [tensor(n, F32, ["B", h, s, dk]) for n, s in outputs]
        name = "decoder_with_past_model.onnx" if with_past else "decoder_model.onnx"
        save(g, os.path.join(out, "onnx", name), inputs, outs)

    decoder(False)
    decoder(True)
    vocab = {f"\u0120w{i}": i for i in range(EOT)}
    specials = ["<|endoftext|>", "<|startoftranscript|>"] + [f"<|l{i}|>" for i in range(99)]
    specials[2] = "<|en|>"
    specials[3] = "<|ru|>"
    for i, text in enumerate(specials):
        vocab[text] = EOT + i
    first_task = vocab_size - 51865 + 50358  # large-v3 has one more language
    for i, text in enumerate(["<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
                              "<|nocaptions|>", "<|notimestamps|>"]):
        vocab[text] = first_task + i
    for i in range(first_task + 6, vocab_size):
        vocab[f"<|{(i - first_task - 6) * 0.02:.2f}|>"] = i
    with open(os.path.join(out, "vocab.json"), "w") as f:
        json.dump(vocab, f)
    with open(os.path.join(out, "config.json"), "w") as f:
        json.dump({"num_mel_bins": mels}, f)


def build(out, families=None):
    families = families or ["gigaam", "parakeet", "whisper-base", "whisper-turbo"]
    for family in families:
        if family == "gigaam":
            gigaam_models(out)
        elif family == "parakeet":
            parakeet_models(out)
        elif family in WHISPER:
            shape = WHISPER[family]
            whisper_models(os.path.join(out, family), shape["d"], shape["h"], shape["encoder_layers"],
                           shape["decoder_layers"], shape["mels"], shape["vocab"])
        else:
            raise SystemExit(f"unknown family {family}")
        print(f"{family}: done", flush=True)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build(sys.argv[1], sys.argv[2:])
