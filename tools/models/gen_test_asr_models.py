#!/usr/bin/python3
"""Builds the recognition models the engine tests and the benchmark run on.

Tiny models (default) carry exactly the tensor names, element types and ranks
the engines read, and compute simple functions of their inputs, so a test
writes the scores it wants into the audio and knows the decoded tokens:

  preprocessor (chunked kinds)  frames of D consecutive samples -> features
                                [1, D, F], F = N div D; features_lens = F * scale
  GigaAM v3 CTC                 log_probs = the frames, [1, F, 8]
  GigaAM v4 RNNT                enc = the frames [1, F, 8]; enc_lengths = F + 3;
                                decoder: pred = -20 at the token just emitted,
                                ho = h + 1, co = c + 2; joint: labels = argmax(enc + pred)
  Parakeet TDT                  encoder passes frames of 14 values, encoded_lengths
                                = F + 3; decoder_joint: outputs = frame[0:12]
                                (8 tokens, 4 durations) + frame[12] at token
                                (targets + 1) mod 8 + frame[13] * state1 at the
                                blank (7); state1 counts the calls, state2 passes;
                                tdt_lstm: a small LSTM prediction network and joint
                                with random weights, the real models' layout
  Whisper                       window sample p (p < 449) is the token the decoder
                                chooses for position p; a negative value asks for
                                the sum of every input id so far, mod 64. 64 logits.

The benchmark's models of real size are gen_bench_asr_models.py's.

Deterministic: the same onnx version writes the same bytes. Run with Debian's
python3-onnx (IR 8, opset 17):

    /usr/bin/python3 tools/models/gen_test_asr_models.py OUTPUT_DIR
"""
import argparse
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8
F32 = TensorProto.FLOAT
F16 = TensorProto.FLOAT16
I64 = TensorProto.INT64
I32 = TensorProto.INT32


class Graph:
    """Collects nodes and constants; names are made unique by a counter."""

    def __init__(self):
        self.nodes = []
        self.inits = []
        self.count = 0

    def name(self, base):
        self.count += 1
        return f"{base}_{self.count}"

    def const(self, value, dtype=np.int64):
        n = self.name("c")
        self.inits.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), n))
        return n

    def op(self, kind, inputs, out=None, **attrs):
        out = out or self.name(kind.lower())
        self.nodes.append(helper.make_node(kind, inputs, [out], **attrs))
        return out

    def save(self, path, inputs, outputs):
        graph = helper.make_graph(self.nodes, os.path.basename(path), inputs, outputs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                                  producer_name="velmora-test-models")
        model.ir_version = IR_VERSION
        onnx.checker.check_model(model)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = model.SerializeToString()
        if len(data) > 1_900_000_000:
            raise SystemExit("model too large")
        with open(path, "wb") as f:
            f.write(data)


def tensor(name, dtype, shape):
    return helper.make_tensor_value_info(name, dtype, shape)


# ---------------------------------------------------------------- tiny models

def preprocessor(path, dim, length_scale):
    g = Graph()
    frames = g.op("Div", ["waveforms_lens", g.const([dim])])
    used = g.op("Mul", [frames, g.const([dim])])
    cut = g.op("Slice", ["waveforms", g.const([0]), used, g.const([1])])
    shape = g.op("Concat", [g.const([1]), frames, g.const([dim])], axis=0)
    rows = g.op("Reshape", [cut, shape])
    g.op("Transpose", [rows], "features", perm=[0, 2, 1])
    g.op("Mul", [frames, g.const([length_scale])], "features_lens")
    g.save(path, [tensor("waveforms", F32, [1, "N"]), tensor("waveforms_lens", I64, [1])],
           [tensor("features", F32, [1, dim, "F"]), tensor("features_lens", I64, [1])])


def ctc_model(path, vocab=8):
    g = Graph()
    g.op("Transpose", ["features"], "log_probs", perm=[0, 2, 1])
    g.save(path, [tensor("features", F32, [1, vocab, "F"]), tensor("feature_lengths", I64, [1])],
           [tensor("log_probs", F32, [1, "F", vocab])])


def rnnt_models(folder, vocab=8, state=4):
    g = Graph()
    g.op("Transpose", ["features"], "enc", perm=[0, 2, 1])
    g.op("Add", ["feature_lengths", g.const([3])], "enc_lengths")
    g.save(os.path.join(folder, "v4_rnnt_encoder.int8.onnx"),
           [tensor("features", F32, [1, vocab, "F"]), tensor("feature_lengths", I64, [1])],
           [tensor("enc", F32, [1, "F", vocab]), tensor("enc_lengths", I64, [1])])

    g = Graph()
    x = g.op("Reshape", ["x", g.const([1])])
    g.op("OneHot", [x, g.const(vocab), g.const([0.0, -20.0], np.float32)], "pred", axis=-1)
    g.op("Add", ["h", g.const(1.0, np.float32)], "ho")
    g.op("Add", ["c", g.const(2.0, np.float32)], "co")
    g.save(os.path.join(folder, "v4_rnnt_decoder.onnx"),
           [tensor("x", I64, [1, 1]), tensor("h", F32, [1, 1, state]), tensor("c", F32, [1, 1, state])],
           [tensor("pred", F32, [1, vocab]), tensor("ho", F32, [1, 1, state]), tensor("co", F32, [1, 1, state])])

    g = Graph()
    scores = g.op("Add", ["enc", "pred"])
    g.op("ArgMax", [scores], "labels", axis=1, keepdims=0)
    g.save(os.path.join(folder, "v4_rnnt_joint.onnx"),
           [tensor("enc", F32, [8, vocab]), tensor("pred", F32, [1, vocab])], [tensor("labels", I64, [8])])


def tdt_encoder(folder, dim):
    g = Graph()
    g.op("Identity", ["audio_signal"], "outputs")
    g.op("Add", ["length", g.const([3])], "encoded_lengths")
    g.save(os.path.join(folder, "encoder-model.onnx"),
           [tensor("audio_signal", F32, [1, dim, "F"]), tensor("length", I64, [1])],
           [tensor("outputs", F32, [1, dim, "F"]), tensor("encoded_lengths", I64, [1])])


def tdt_models(folder, vocab=8, durations=4, blank=7, state2_input=True):
    n = vocab + durations
    dim = n + 2
    tdt_encoder(folder, dim)

    g = Graph()
    frame = g.op("Reshape", ["encoder_outputs", g.const([dim])])
    scores = g.op("Slice", [frame, g.const([0]), g.const([n]), g.const([0])])
    gain_target = g.op("Slice", [frame, g.const([n]), g.const([n + 1]), g.const([0])])
    gain_state = g.op("Slice", [frame, g.const([n + 1]), g.const([n + 2]), g.const([0])])
    target = g.op("Reshape", [g.op("Cast", ["targets"], to=I64), g.const([1])])
    follow = g.op("Mod", [g.op("Add", [target, g.const([1])]), g.const([vocab])])
    follow_hot = g.op("Reshape", [g.op("OneHot", [follow, g.const(n), g.const([0.0, 1.0], np.float32)], axis=-1),
                                  g.const([n])])
    counter = g.op("Slice", [g.op("Reshape", ["input_states_1", g.const([-1])]), g.const([0]), g.const([1]),
                             g.const([0])])
    blank_hot = g.const(np.eye(n, dtype=np.float32)[blank], np.float32)
    total = g.op("Add", [scores, g.op("Mul", [follow_hot, gain_target])])
    total = g.op("Add", [total, g.op("Mul", [blank_hot, g.op("Mul", [gain_state, counter])])])
    g.op("Reshape", [total, g.const([1, 1, n])], "outputs")
    g.op("Add", ["input_states_1", g.const(1.0, np.float32)], "output_states_1")
    inputs = [tensor("encoder_outputs", F32, [1, dim, 1]), tensor("targets", I32, [1, 1]),
              tensor("target_length", I32, [1])]
    inputs.append(tensor("input_states_1", F32, [2, "B", 3]))
    outputs = [tensor("outputs", F32, [1, 1, n]), tensor("output_states_1", F32, [2, "B", 3])]
    if state2_input:
        g.op("Identity", ["input_states_2"], "output_states_2")
        inputs.append(tensor("input_states_2", F32, [1, "B", "W"]))
        outputs.append(tensor("output_states_2", F32, [1, "B", "W"]))
    g.save(os.path.join(folder, "decoder_joint-model.onnx"), inputs, outputs)


def tdt_lstm_models(folder, dim=16, hidden=8, layers=2, vocab=8, durations=4):
    """The real models' decoder_joint in small: a token embedding and an LSTM per
    layer make the prediction network, whose last output and the frame meet in
    the joint. Random weights (seeded); the blank (vocab - 1) gets a bias."""
    rng = np.random.default_rng(5)
    n = vocab + durations
    tdt_encoder(folder, dim)
    g = Graph()
    x = g.op("Gather", [g.const(rng.standard_normal((vocab, hidden)), np.float32),
                        g.op("Cast", ["targets"], to=I64)])
    hs, cs = [], []
    for layer in range(layers):
        states = [g.op("Slice", [name, g.const([layer]), g.const([layer + 1]), g.const([0])])
                  for name in ("input_states_1", "input_states_2")]
        hs.append(g.name("yh"))
        cs.append(g.name("yc"))
        weights = [g.const(rng.standard_normal((1, 4 * hidden, hidden)) / np.sqrt(hidden), np.float32)
                   for _ in range(2)]
        g.nodes.append(helper.make_node("LSTM", [x] + weights + [g.const(np.zeros((1, 8 * hidden)), np.float32), ""]
                                        + states, ["", hs[-1], cs[-1]], hidden_size=hidden))
        x = hs[-1]
    g.op("Concat", hs, "output_states_1", axis=0)
    g.op("Concat", cs, "output_states_2", axis=0)
    # frames [1, D, T] and the prediction [1, U, H] meet in scores [1, T, U, n]
    dec = g.op("MatMul", [g.op("Reshape", [x, g.const([1, 1, 1, hidden])]),
                          g.const(rng.standard_normal((hidden, hidden)), np.float32)])
    frames = g.op("Unsqueeze", [g.op("Transpose", ["encoder_outputs"], perm=[0, 2, 1]), g.const([2])])
    frame = g.op("MatMul", [frames, g.const(rng.standard_normal((dim, hidden)) / np.sqrt(dim), np.float32)])
    z = g.op("Relu", [g.op("Add", [frame, dec])])
    bias = np.zeros(n)
    bias[vocab - 1] = 1.5
    g.op("Add", [g.op("MatMul", [z, g.const(rng.standard_normal((hidden, n)), np.float32)]),
                 g.const(bias, np.float32)], "outputs")
    states = [tensor(f"{kind}_states_{i}", F32, [layers, "B", hidden]) for kind in ("input", "output")
              for i in (1, 2)]
    g.save(os.path.join(folder, "decoder_joint-model.onnx"),
           [tensor("encoder_outputs", F32, [1, dim, "T"]), tensor("targets", I32, [1, 1]),
            tensor("target_length", I32, [1])] + states[:2],
           [tensor("outputs", F32, [1, "T", 1, n])] + states[2:])


def broken_models(folder):
    """Graphs that break what the loader reads of them."""
    # decoder_joint whose first state is a sequence, not a tensor
    g = Graph()
    g.op("Identity", ["encoder_outputs"], "outputs")
    g.op("Identity", ["input_states_2"], "output_states_2")
    g.op("SequenceAt", ["input_states_1", g.const(0)], "output_states_1")
    g.save(os.path.join(folder, "decoder_joint_sequence_state.onnx"),
           [tensor("encoder_outputs", F32, [1, 14, 1]), tensor("targets", I32, [1, 1]),
            tensor("target_length", I32, [1]), helper.make_tensor_sequence_value_info("input_states_1", F32, None),
            tensor("input_states_2", F32, [1, "B", "W"])],
           [tensor("outputs", F32, [1, 14, 1]), tensor("output_states_1", F32, ["L", "B", "W"]),
            tensor("output_states_2", F32, [1, "B", "W"])])
    # GigaAM v4 decoder whose state is called "hidden"
    g = Graph()
    g.op("Cast", ["x"], "pred", to=F32)
    g.op("Identity", ["hidden"], "ho")
    g.op("Identity", ["c"], "co")
    g.save(os.path.join(folder, "rnnt_decoder_without_h.onnx"),
           [tensor("x", I64, [1, 1]), tensor("hidden", F32, [1, 1, 4]), tensor("c", F32, [1, 1, 4])],
           [tensor("pred", F32, [1, 1]), tensor("ho", F32, [1, 1, 4]), tensor("co", F32, [1, 1, 4])])
    # CTC model whose scores have two dimensions
    g = Graph()
    g.op("Reshape", ["features", g.const([-1, 8])], "log_probs")
    g.save(os.path.join(folder, "ctc_rank2.onnx"),
           [tensor("features", F32, [1, 8, "F"]), tensor("feature_lengths", I64, [1])],
           [tensor("log_probs", F32, ["F", 8])])
    # TDT encoder whose lengths are 32-bit
    g = Graph()
    g.op("Identity", ["audio_signal"], "outputs")
    g.op("Cast", ["length"], "encoded_lengths", to=I32)
    g.save(os.path.join(folder, "tdt_encoder_int32_lengths.onnx"),
           [tensor("audio_signal", F32, [1, 14, "F"]), tensor("length", I64, [1])],
           [tensor("outputs", F32, [1, 14, "F"]), tensor("encoded_lengths", I32, [1])])


WHISPER_VOCAB = 64
WHISPER_PLAN = 449  # positions 0..448


def whisper_models(folder, past_takes_encoder_states=False, logits_type=F32):
    v = WHISPER_VOCAB
    g = Graph()
    ok = g.op("Cast", [g.op("Equal", ["audio_len", g.const([480000])])], to=F32)
    mel = g.op("Reshape", ["audio", g.const([1, 80, 6000])])
    g.op("Mul", [mel, ok], "mel")
    g.save(os.path.join(folder, "whisper80.onnx"),
           [tensor("audio", F32, [1, 480000]), tensor("audio_len", I64, [1])], [tensor("mel", F32, [1, 80, 6000])])

    g = Graph()
    flat = g.op("Reshape", ["input_features", g.const([0, -1])])
    plan = g.op("Slice", [flat, g.const([0]), g.const([WHISPER_PLAN]), g.const([1])])
    g.op("Unsqueeze", [plan, g.const([2])], "last_hidden_state")
    g.save(os.path.join(folder, "onnx", "encoder_model.onnx"), [tensor("input_features", F32, ["B", 80, 6000])],
           [tensor("last_hidden_state", F32, ["B", WHISPER_PLAN, 1])])

    def logits_out(g, token):
        out = g.op("OneHot", [token, g.const(v), g.const([0.0, 10.0], np.float32)], axis=-1)
        if logits_type == F32:
            g.op("Identity", [out], "logits")
        else:
            g.op("Cast", [out], "logits", to=logits_type)

    # decoder over the prompt
    g = Graph()
    plan = g.op("Cast", [g.op("Reshape", ["encoder_hidden_states", g.const([0, -1])])], to=I64)
    wanted = g.op("Slice", [plan, g.const([1]), g.const([5]), g.const([1])])
    checksum = g.op("Mod", [g.op("CumSum", ["input_ids", g.const(1)]), g.const(v)])
    token = g.op("Where", [g.op("Less", [wanted, g.const(0)]), checksum, wanted])
    logits_out(g, token)
    ids = g.op("Reshape", [g.op("Cast", ["input_ids"], to=F32), g.const([0, 1, -1, 1])])
    g.op("Identity", [ids], "present.0.decoder.key")
    g.op("Mul", [ids, g.const(2.0, np.float32)], "present.0.decoder.value")
    enc = g.op("Reshape", ["encoder_hidden_states", g.const([0, 1, -1, 1])])
    g.op("Identity", [enc], "present.0.encoder.key")
    g.op("Identity", [enc], "present.0.encoder.value")
    g.save(os.path.join(folder, "onnx", "decoder_model.onnx"),
           [tensor("input_ids", I64, ["B", 4]), tensor("encoder_hidden_states", F32, ["B", WHISPER_PLAN, 1])],
           [tensor("logits", logits_type, ["B", 4, v]),
            tensor("present.0.decoder.key", F32, ["B", 1, 4, 1]),
            tensor("present.0.decoder.value", F32, ["B", 1, 4, 1]),
            tensor("present.0.encoder.key", F32, ["B", 1, WHISPER_PLAN, 1]),
            tensor("present.0.encoder.value", F32, ["B", 1, WHISPER_PLAN, 1])])

    # decoder over one new token with the keys and values of the earlier ones
    g = Graph()
    source = "encoder_hidden_states" if past_takes_encoder_states else "past_key_values.0.encoder.key"
    plan = g.op("Cast", [g.op("Reshape", [source, g.const([0, -1])])], to=I64)
    past_len = g.op("Slice", [g.op("Shape", ["past_key_values.0.decoder.key"]), g.const([2]), g.const([3]),
                              g.const([0])])
    wanted = g.op("Gather", [plan, g.op("Add", [past_len, g.const([1])])], axis=1)
    past_sum = g.op("ReduceSum", [g.op("Reshape", ["past_key_values.0.decoder.key", g.const([0, -1])]),
                                  g.const([1])], keepdims=1)
    checksum = g.op("Mod", [g.op("Add", [g.op("Cast", [past_sum], to=I64), "input_ids"]), g.const(v)])
    token = g.op("Where", [g.op("Less", [wanted, g.const(0)]), checksum, wanted])
    logits_out(g, token)
    new = g.op("Reshape", [g.op("Cast", ["input_ids"], to=F32), g.const([0, 1, 1, 1])])
    g.op("Concat", ["past_key_values.0.decoder.key", new], "present.0.decoder.key", axis=2)
    g.op("Concat", ["past_key_values.0.decoder.value", g.op("Mul", [new, g.const(2.0, np.float32)])],
         "present.0.decoder.value", axis=2)
    inputs = [tensor("input_ids", I64, ["B", 1])]
    if past_takes_encoder_states:
        inputs.append(tensor("encoder_hidden_states", F32, ["B", WHISPER_PLAN, 1]))
    inputs += [tensor("past_key_values.0.decoder.key", F32, ["B", 1, "P", 1]),
               tensor("past_key_values.0.decoder.value", F32, ["B", 1, "P", 1]),
               tensor("past_key_values.0.encoder.key", F32, ["B", 1, WHISPER_PLAN, 1]),
               tensor("past_key_values.0.encoder.value", F32, ["B", 1, WHISPER_PLAN, 1])]
    g.save(os.path.join(folder, "onnx", "decoder_with_past_model.onnx"), inputs,
           [tensor("logits", logits_type, ["B", 1, v]),
            tensor("present.0.decoder.key", F32, ["B", 1, "P1", 1]),
            tensor("present.0.decoder.value", F32, ["B", 1, "P1", 1])])


def tiny(out):
    preprocessor(os.path.join(out, "ctc", "gigaam_v3.onnx"), 8, 4)
    ctc_model(os.path.join(out, "ctc", "v3_e2e_ctc.onnx"))
    preprocessor(os.path.join(out, "rnnt", "gigaam_v4.onnx"), 8, 1)
    rnnt_models(os.path.join(out, "rnnt"))
    preprocessor(os.path.join(out, "tdt", "nemo128.onnx"), 14, 1)
    tdt_models(os.path.join(out, "tdt"))
    preprocessor(os.path.join(out, "tdt_plain", "nemo128.onnx"), 10, 1)
    tdt_models(os.path.join(out, "tdt_plain"), durations=0)
    tdt_models(os.path.join(out, "tdt_no_state2"), state2_input=False)
    preprocessor(os.path.join(out, "tdt_lstm", "nemo128.onnx"), 16, 1)
    tdt_lstm_models(os.path.join(out, "tdt_lstm"))
    broken_models(os.path.join(out, "broken"))
    whisper_models(os.path.join(out, "whisper"))
    whisper_models(os.path.join(out, "whisper_ehs"), past_takes_encoder_states=True)
    whisper_models(os.path.join(out, "whisper_fp16"), logits_type=F16)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    tiny(parser.parse_args().out)


if __name__ == "__main__":
    main()
