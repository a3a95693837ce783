"""Recognition models of realistic size with random weights, for the engine
benchmark (called by gen_test_asr_models.py --bench).

The shapes follow the public descriptions of the real models, scaled where a
full-size file would be impractical: a Whisper-base-shaped encoder and decoder
(6 + 6 layers, width 512, 8 heads, 51865 tokens, past keys and values), and
transformer encoders of 12 layers, width 512, for the GigaAM and Parakeet
kinds, with their real heads (CTC over 257 tokens; LSTM prediction network
and joint over 1025 tokens; two-layer LSTM decoder_joint over 8193 tokens and
5 durations). Random weights give random choices, so the blank (and Whisper's
end of text after 100 tokens) gets a bias that makes the decoding loops run
about as often as with speech.
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper

from gen_test_asr_models import F32, I32, I64, Graph, tensor

RNG = np.random.default_rng(20240611)


def weight(g, *shape, scale=None):
    scale = scale if scale is not None else 1.0 / np.sqrt(shape[0])
    return g.const(RNG.standard_normal(shape).astype(np.float32) * scale, np.float32)


def linear(g, x, n_in, n_out, bias=True):
    y = g.op("MatMul", [x, weight(g, n_in, n_out)])
    return g.op("Add", [y, g.const(np.zeros(n_out, np.float32), np.float32)]) if bias else y


def layer_norm(g, x, d):
    return g.op("LayerNormalization", [x, g.const(np.ones(d, np.float32), np.float32),
                                       g.const(np.zeros(d, np.float32), np.float32)], axis=-1, epsilon=1e-5)


def gelu(g, x):
    erf = g.op("Erf", [g.op("Div", [x, g.const(np.sqrt(2.0), np.float32)])])
    return g.op("Mul", [g.op("Mul", [x, g.op("Add", [erf, g.const(1.0, np.float32)])]), g.const(0.5, np.float32)])


def heads(g, x, h, dk):
    """[B, S, h*dk] -> [B, h, S, dk]"""
    return g.op("Transpose", [g.op("Reshape", [x, g.const([0, 0, h, dk])])], perm=[0, 2, 1, 3])


def attend(g, q, k, v, d, h, mask=None):
    dk = d // h
    scores = g.op("Div", [g.op("MatMul", [q, g.op("Transpose", [k], perm=[0, 1, 3, 2])]),
                          g.const(np.sqrt(dk), np.float32)])
    if mask is not None:
        scores = g.op("Add", [scores, mask])
    ctx = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])
    ctx = g.op("Reshape", [g.op("Transpose", [ctx], perm=[0, 2, 1, 3]), g.const([0, 0, d])])
    return linear(g, ctx, d, d)


def mlp(g, x, d, ff):
    return linear(g, gelu(g, linear(g, x, d, ff)), ff, d)


def encoder_layer(g, x, d, h, ff):
    y = layer_norm(g, x, d)
    dk = d // h
    q, k, v = (heads(g, linear(g, y, d, d), h, dk) for _ in range(3))
    x = g.op("Add", [x, attend(g, q, k, v, d, h)])
    return g.op("Add", [x, mlp(g, layer_norm(g, x, d), d, ff)])


def stacked_encoder(g, features, mels, stack, d, layers, h=8):
    """features [1, mels, T] -> [1, T div stack, d]"""
    frames = g.op("Div", [g.op("Slice", [g.op("Shape", [features]), g.const([2]), g.const([3])]), g.const([stack])])
    x = g.op("Transpose", [features], perm=[0, 2, 1])
    x = g.op("Slice", [x, g.const([0]), g.op("Mul", [frames, g.const([stack])]), g.const([1])])
    x = g.op("Reshape", [x, g.op("Concat", [g.const([1]), frames, g.const([stack * mels])], axis=0)])
    x = linear(g, x, stack * mels, d)
    for _ in range(layers):
        x = encoder_layer(g, x, d, h, 4 * d)
    return layer_norm(g, x, d)


def lstm(g, x, n_in, hidden, h0, c0):
    """One layer over a sequence of one step; returns (Y_h, Y_c) [1, 1, H]."""
    w = weight(g, 1, 4 * hidden, n_in, scale=1.0 / np.sqrt(n_in))
    r = weight(g, 1, 4 * hidden, hidden, scale=1.0 / np.sqrt(hidden))
    b = g.const(np.zeros((1, 8 * hidden), np.float32), np.float32)
    yh, yc = g.name("yh"), g.name("yc")
    g.nodes.append(helper.make_node("LSTM", [x, w, r, b, "", h0, c0], ["", yh, yc], hidden_size=hidden))
    return yh, yc


def blank_bias(scores, blank, emit_share):
    """The bias on the blank that leaves `emit_share` of the rows to a token."""
    others = np.delete(scores, blank, axis=1).max(axis=1) - scores[:, blank]
    return float(np.quantile(others, 1.0 - emit_share))


def vocab_lines(size, blank_text="<blk>"):
    return "".join(f"\u2581w{i} {i}\n" for i in range(size - 1)) + f"{blank_text} {size - 1}\n"


def gigaam_models(out, d=512, layers=12):
    os.makedirs(out, exist_ok=True)
    # CTC head over 257 tokens
    g = Graph()
    x = stacked_encoder(g, "features", 64, 4, d, layers)
    logits = linear(g, x, d, 257)
    g.op("LogSoftmax", [logits], "log_probs", axis=-1)
    g.save(os.path.join(out, "v3", "v3_e2e_ctc.onnx"),
           [tensor("features", F32, [1, 64, "T"]), tensor("feature_lengths", I64, [1])],
           [tensor("log_probs", F32, [1, "F", 257])])
    with open(os.path.join(out, "v3", "v3_e2e_ctc_vocab.txt"), "w") as f:
        f.write(vocab_lines(257))

    # RNN transducer: encoder, LSTM prediction network, joint with argmax inside
    vocab, hidden, joint = 1025, 320, 320
    g = Graph()
    x = stacked_encoder(g, "features", 64, 4, d, layers)
    g.op("Identity", [x], "enc")
    g.op("Div", ["feature_lengths", g.const([4])], "enc_lengths")
    g.save(os.path.join(out, "v4", "v4_rnnt_encoder.int8.onnx"),
           [tensor("features", F32, [1, 64, "T"]), tensor("feature_lengths", I64, [1])],
           [tensor("enc", F32, [1, "F", d]), tensor("enc_lengths", I64, [1])])

    g = Graph()
    emb = g.op("Gather", [weight(g, vocab, hidden, scale=1.0), "x"])  # [1, 1, H]
    yh, yc = lstm(g, emb, hidden, hidden, "h", "c")
    g.op("Identity", [yh], "ho")
    g.op("Identity", [yc], "co")
    g.op("Reshape", [linear(g, yh, hidden, d), g.const([1, d])], "pred")
    g.save(os.path.join(out, "v4", "v4_rnnt_decoder.onnx"),
           [tensor("x", I64, [1, 1]), tensor("h", F32, [1, 1, hidden]), tensor("c", F32, [1, 1, hidden])],
           [tensor("pred", F32, [1, d]), tensor("ho", F32, [1, 1, hidden]), tensor("co", F32, [1, 1, hidden])])

    g = Graph()
    w_enc, w_pred = RNG.standard_normal((d, joint)) / np.sqrt(d), RNG.standard_normal((d, joint)) / np.sqrt(d)
    w_out = RNG.standard_normal((joint, vocab)) / np.sqrt(joint)
    z = g.op("Relu", [g.op("Add", [g.op("MatMul", ["enc", g.const(w_enc, np.float32)]),
                                   g.op("MatMul", ["pred", g.const(w_pred, np.float32)])])])
    scores = g.op("MatMul", [z, g.const(w_out, np.float32)])
    # About one frame in five gives a token, as with speech at 25 frames a second.
    sim = np.maximum(RNG.standard_normal((4000, d)) @ w_enc + 0.3 * RNG.standard_normal((4000, d)) @ w_pred, 0) @ w_out
    bias = np.zeros(vocab, np.float32)
    bias[vocab - 1] = blank_bias(sim, vocab - 1, 0.2)
    scores = g.op("Add", [scores, g.const(bias, np.float32)])
    g.op("ArgMax", [scores], "labels", axis=1, keepdims=0)
    g.save(os.path.join(out, "v4", "v4_rnnt_joint.onnx"),
           [tensor("enc", F32, [8, d]), tensor("pred", F32, [1, d])], [tensor("labels", I64, [8])])
    with open(os.path.join(out, "v4", "v4_rnnt_e2e_vocab.txt"), "w") as f:
        f.write(vocab_lines(vocab))


def parakeet_models(out, d=512, layers=12):
    vocab, durations, hidden = 8193, 5, 640
    os.makedirs(out, exist_ok=True)
    g = Graph()
    x = stacked_encoder(g, "audio_signal", 128, 8, d, layers)
    g.op("Transpose", [x], "outputs", perm=[0, 2, 1])
    g.op("Div", ["length", g.const([8])], "encoded_lengths")
    g.save(os.path.join(out, "encoder-model.onnx"),
           [tensor("audio_signal", F32, [1, 128, "T"]), tensor("length", I64, [1])],
           [tensor("outputs", F32, [1, d, "F"]), tensor("encoded_lengths", I64, [1])])

    g = Graph()
    target = g.op("Cast", ["targets"], to=I64)
    emb = g.op("Gather", [weight(g, vocab, hidden, scale=1.0), target])  # [1, 1, H]
    hs, cs = [], []
    inp = emb
    for layer in range(2):
        h0 = g.op("Slice", ["input_states_1", g.const([layer]), g.const([layer + 1]), g.const([0])])
        c0 = g.op("Slice", ["input_states_2", g.const([layer]), g.const([layer + 1]), g.const([0])])
        yh, yc = lstm(g, inp, hidden, hidden, h0, c0)
        hs.append(yh)
        cs.append(yc)
        inp = yh
    g.op("Concat", hs, "output_states_1", axis=0)
    g.op("Concat", cs, "output_states_2", axis=0)
    frame = g.op("Reshape", ["encoder_outputs", g.const([1, d])])
    dec = g.op("Reshape", [inp, g.const([1, hidden])])
    w_enc, w_dec = RNG.standard_normal((d, hidden)) / np.sqrt(d), RNG.standard_normal((hidden, hidden)) / np.sqrt(hidden)
    w_out = RNG.standard_normal((hidden, vocab + durations)) / np.sqrt(hidden)
    z = g.op("Relu", [g.op("Add", [g.op("MatMul", [frame, g.const(w_enc, np.float32)]),
                                   g.op("MatMul", [dec, g.const(w_dec, np.float32)])])])
    scores = g.op("MatMul", [z, g.const(w_out, np.float32)])
    # About one frame in three gives a token (12.5 frames a second), mostly one frame on.
    sim = np.maximum(RNG.standard_normal((4000, d)) @ w_enc + 0.3 * RNG.standard_normal((4000, hidden)) @ w_dec, 0) @ w_out
    bias = np.zeros(vocab + durations, np.float32)
    bias[vocab - 1] = blank_bias(sim[:, :vocab], vocab - 1, 0.3)
    bias[vocab + 1] = 3.0
    scores = g.op("Add", [scores, g.const(bias, np.float32)])
    g.op("Reshape", [scores, g.const([1, 1, 1, vocab + durations])], "outputs")
    g.save(os.path.join(out, "decoder_joint-model.onnx"),
           [tensor("encoder_outputs", F32, [1, d, 1]), tensor("targets", I32, [1, 1]),
            tensor("target_length", I32, [1]), tensor("input_states_1", F32, [2, "B", hidden]),
            tensor("input_states_2", F32, [2, "B", hidden])],
           [tensor("outputs", F32, [1, 1, 1, vocab + durations]), tensor("output_states_1", F32, [2, "B", hidden]),
            tensor("output_states_2", F32, [2, "B", hidden])])
    with open(os.path.join(out, "vocab.txt"), "w") as f:
        f.write(vocab_lines(vocab))


WHISPER_V = 51865
EOT, SOT = 50257, 50258


def whisper_models(out, d=512, h=8, layers=6, n_ctx=1500):
    dk = d // h
    os.makedirs(os.path.join(out, "onnx"), exist_ok=True)
    g = Graph()
    x = g.op("Conv", ["input_features", weight(g, d, 80, 3, scale=1 / np.sqrt(240)),
                      g.const(np.zeros(d, np.float32), np.float32)], pads=[1, 1], kernel_shape=[3])
    x = gelu(g, x)
    x = g.op("Conv", [x, weight(g, d, d, 3, scale=1 / np.sqrt(3 * d)), g.const(np.zeros(d, np.float32), np.float32)],
             pads=[1, 1], strides=[2], kernel_shape=[3])
    x = g.op("Add", [g.op("Transpose", [gelu(g, x)], perm=[0, 2, 1]), weight(g, n_ctx, d, scale=0.02)])
    for _ in range(layers):
        x = encoder_layer(g, x, d, h, 4 * d)
    g.op("Identity", [layer_norm(g, x, d)], "last_hidden_state")
    g.save(os.path.join(out, "onnx", "encoder_model.onnx"), [tensor("input_features", F32, ["B", 80, 3000])],
           [tensor("last_hidden_state", F32, ["B", n_ctx, d])])

    embedding = RNG.standard_normal((WHISPER_V, d)).astype(np.float32) * 0.02
    positions = RNG.standard_normal((448, d)).astype(np.float32) * 0.02
    layer_weights = [[RNG.standard_normal((d, d)).astype(np.float32) / np.sqrt(d) for _ in range(8)] +
                     [RNG.standard_normal((d, 4 * d)).astype(np.float32) / np.sqrt(d),
                      RNG.standard_normal((4 * d, d)).astype(np.float32) / np.sqrt(4 * d)] for _ in range(layers)]

    def decoder(with_past):
        g = Graph()
        emb = g.const(embedding, np.float32)
        ids = "input_ids"
        x = g.op("Gather", [emb, ids])
        if with_past:
            start = g.op("Slice", [g.op("Shape", ["past_key_values.0.decoder.key"]), g.const([2]), g.const([3])])
        else:
            start = g.const([0])
        length = g.op("Slice", [g.op("Shape", [ids]), g.const([1]), g.const([2])])
        pos = g.op("Slice", [g.const(positions, np.float32), start, g.op("Add", [start, length]), g.const([0])])
        x = g.op("Add", [x, pos])
        mask = None
        if not with_past:
            tri = np.triu(np.full((448, 448), -1e9, np.float32), 1)
            mask = g.op("Slice", [g.const(tri, np.float32), g.const([0, 0]), g.op("Concat", [length, length], axis=0),
                                  g.const([0, 1])])
        outputs = []
        past_inputs = []
        for i, w in enumerate(layer_weights):
            c = lambda a: g.const(a, np.float32)  # noqa: E731
            y = layer_norm(g, x, d)
            q = heads(g, g.op("MatMul", [y, c(w[0])]), h, dk)
            k = heads(g, g.op("MatMul", [y, c(w[1])]), h, dk)
            v = heads(g, g.op("MatMul", [y, c(w[2])]), h, dk)
            if with_past:
                pk, pv = f"past_key_values.{i}.decoder.key", f"past_key_values.{i}.decoder.value"
                past_inputs += [pk, pv]
                k = g.op("Concat", [pk, k], axis=2)
                v = g.op("Concat", [pv, v], axis=2)
            g.op("Identity", [k], f"present.{i}.decoder.key")
            g.op("Identity", [v], f"present.{i}.decoder.value")
            outputs += [(f"present.{i}.decoder.key", "P1"), (f"present.{i}.decoder.value", "P1")]
            ctx = g.op("Reshape", [g.op("Transpose", [g.op("MatMul", [g.op("Softmax", [g.op("Add", [g.op("Div", [
                g.op("MatMul", [q, g.op("Transpose", [k], perm=[0, 1, 3, 2])]), g.const(np.sqrt(dk), np.float32)]),
                mask]) if mask else g.op("Div", [g.op("MatMul", [q, g.op("Transpose", [k], perm=[0, 1, 3, 2])]),
                                                 g.const(np.sqrt(dk), np.float32)])], axis=-1), v])], perm=[0, 2, 1, 3]),
                g.const([0, 0, d])])
            x = g.op("Add", [x, g.op("MatMul", [ctx, c(w[3])])])
            y = layer_norm(g, x, d)
            q = heads(g, g.op("MatMul", [y, c(w[4])]), h, dk)
            if with_past:
                ek, ev = f"past_key_values.{i}.encoder.key", f"past_key_values.{i}.encoder.value"
                past_inputs += [ek, ev]
            else:
                ek = g.op("Identity", [heads(g, g.op("MatMul", ["encoder_hidden_states", c(w[5])]), h, dk)],
                          f"present.{i}.encoder.key")
                ev = g.op("Identity", [heads(g, g.op("MatMul", ["encoder_hidden_states", c(w[6])]), h, dk)],
                          f"present.{i}.encoder.value")
                outputs += [(ek, n_ctx), (ev, n_ctx)]
            x = g.op("Add", [x, g.op("MatMul", [attend_raw(g, q, ek, ev, d, h), c(w[7])])])
            y = layer_norm(g, x, d)
            x = g.op("Add", [x, g.op("MatMul", [gelu(g, g.op("MatMul", [y, c(w[8])])), c(w[9])])])
        x = layer_norm(g, x, d)
        logits = g.op("MatMul", [x, g.op("Transpose", [emb], perm=[1, 0])])
        if with_past:
            # End of text once about 100 tokens are out, as for half a minute of speech.
            late = g.op("Relu", [g.op("Sub", [g.op("Cast", [start], to=F32), g.const([100.0], np.float32)])])
            eot = np.zeros(WHISPER_V, np.float32)
            eot[EOT] = 1000.0
            logits = g.op("Add", [logits, g.op("Mul", [g.const(eot, np.float32), late])])
        g.op("Identity", [logits], "logits")
        inputs = [tensor("input_ids", I64, ["B", 1 if with_past else 4])]
        if not with_past:
            inputs.append(tensor("encoder_hidden_states", F32, ["B", n_ctx, d]))
        for name in past_inputs:
            inputs.append(tensor(name, F32, ["B", h, n_ctx if ".encoder." in name else "P", dk]))
        outs = [tensor("logits", F32, ["B", "S", WHISPER_V])] + [tensor(n, F32, ["B", h, s, dk]) for n, s in outputs]
        name = "decoder_with_past_model.onnx" if with_past else "decoder_model.onnx"
        g.save(os.path.join(out, "onnx", name), inputs, outs)

    decoder(False)
    decoder(True)
    vocab = {f"\u0120w{i}": i for i in range(EOT)}
    specials = ["<|endoftext|>", "<|startoftranscript|>"] + [f"<|l{i}|>" for i in range(99)]
    specials[2] = "<|en|>"
    specials[3] = "<|ru|>"
    for i, text in enumerate(specials):
        vocab[text] = EOT + i
    vocab["<|translate|>"] = 50358
    vocab["<|transcribe|>"] = 50359
    vocab["<|startoflm|>"] = 50360
    vocab["<|startofprev|>"] = 50361
    vocab["<|nocaptions|>"] = 50362
    vocab["<|notimestamps|>"] = 50363
    for i in range(50364, WHISPER_V):
        vocab[f"<|{(i - 50364) * 0.02:.2f}|>"] = i
    with open(os.path.join(out, "vocab.json"), "w") as f:
        json.dump(vocab, f)
    with open(os.path.join(out, "config.json"), "w") as f:
        json.dump({"num_mel_bins": 80}, f)


def attend_raw(g, q, k, v, d, h):
    dk = d // h
    scores = g.op("Div", [g.op("MatMul", [q, g.op("Transpose", [k], perm=[0, 1, 3, 2])]),
                          g.const(np.sqrt(dk), np.float32)])
    ctx = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])
    return g.op("Reshape", [g.op("Transpose", [ctx], perm=[0, 2, 1, 3]), g.const([0, 0, d])])


def build(out):
    gigaam_models(os.path.join(out, "gigaam"))
    parakeet_models(os.path.join(out, "parakeet"))
    whisper_models(os.path.join(out, "whisper"))
