#!/usr/bin/python3
"""Builds the five feature-extraction models shipped in resources/.

Each graph takes "waveforms" (float32 [1, N], 16 kHz mono) and "waveforms_lens"
(int64 [1]) and gives "features" (float32 [1, mels, frames]) and
"features_lens" (int64 [1]). The short-time Fourier transform is one strided
Conv whose kernels are the windowed cosines and sines, so framing, window and
transform run as a single float32 matrix product on the runtime's fast kernels;
the power spectrum goes through the mel filters (stacked twice, for the real
and imaginary halves) in one more. Against a double-precision reference the
log-mel values stay within 5e-4 (the recognisers' own front-ends compute in
float32 too); the per-feature normalisation of nemo128 runs in double, as its
sums over thousands of frames would lose more than that.

Deterministic: the same onnx version writes the same bytes. Run with Debian's
python3-onnx (IR 8, opset 17):

    /usr/bin/python3 tools/models/gen_preprocessors.py [OUTPUT_DIR]
"""
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8
SAMPLE_RATE = 16000
HOP = 160
DOUBLE = TensorProto.DOUBLE
FLOAT = TensorProto.FLOAT


# ---------------------------------------------------------------- filter banks

def hz_to_mel_slaney(f):
    f = np.asarray(f, dtype=np.float64)
    f_sp = 200.0 / 3.0
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = math.log(6.4) / 27.0
    mel = f / f_sp
    return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-300) / min_log_hz) / logstep, mel)


def mel_to_hz_slaney(m):
    m = np.asarray(m, dtype=np.float64)
    f_sp = 200.0 / 3.0
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = math.log(6.4) / 27.0
    return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), f_sp * m)


def hz_to_mel_htk(f):
    return 2595.0 * np.log10(1.0 + np.asarray(f, dtype=np.float64) / 700.0)


def mel_to_hz_htk(m):
    return 700.0 * (10.0 ** (np.asarray(m, dtype=np.float64) / 2595.0) - 1.0)


def mel_filters(n_fft, n_mels, slaney):
    """Triangular filters over the n_fft // 2 + 1 bins from 0 to 8 kHz, [bins, mels].

    slaney: Slaney mel scale with area normalisation; otherwise HTK scale, no norm.
    """
    n_bins = n_fft // 2 + 1
    all_freqs = np.linspace(0.0, SAMPLE_RATE / 2, n_bins)
    to_mel, to_hz = (hz_to_mel_slaney, mel_to_hz_slaney) if slaney else (hz_to_mel_htk, mel_to_hz_htk)
    m_pts = np.linspace(to_mel(0.0), to_mel(SAMPLE_RATE / 2), n_mels + 2)
    f_pts = to_hz(m_pts)
    f_diff = f_pts[1:] - f_pts[:-1]
    slopes = f_pts[None, :] - all_freqs[:, None]
    down = -slopes[:, :-2] / f_diff[:-1]
    up = slopes[:, 2:] / f_diff[1:]
    fb = np.maximum(0.0, np.minimum(down, up))
    if slaney:
        fb = fb * (2.0 / (f_pts[2:n_mels + 2] - f_pts[:n_mels]))[None, :]
    return fb


def hann(length, periodic):
    n = np.arange(length, dtype=np.float64)
    denominator = length if periodic else length - 1
    return 0.5 - 0.5 * np.cos(2.0 * math.pi * n / denominator)


def round_bfloat16(values):
    """float64 -> float32 -> nearest bfloat16 (ties to even), back to float64."""
    bits = np.asarray(values, dtype=np.float32).view(np.uint32).astype(np.uint64)
    bits = (bits + 0x7FFF + ((bits >> 16) & 1)) & 0xFFFF0000
    return bits.astype(np.uint32).view(np.float32).astype(np.float64)


# ---------------------------------------------------------------- graph helpers

class Graph:
    def __init__(self):
        self.nodes = []
        self.initializers = []
        self.count = 0

    def name(self, stem):
        self.count += 1
        return f"{stem}_{self.count}"

    def const(self, stem, array):
        name = self.name(stem)
        self.initializers.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def i64(self, stem, values):
        return self.const(stem, np.asarray(values, dtype=np.int64))

    def f64(self, stem, values):
        return self.const(stem, np.asarray(values, dtype=np.float64))

    def f32(self, stem, values):
        return self.const(stem, np.asarray(values, dtype=np.float32))

    def op(self, op_type, inputs, stem=None, outputs=None, **attrs):
        if outputs is None:
            outputs = [self.name(stem or op_type.lower())]
        self.nodes.append(helper.make_node(op_type, inputs, outputs, name=self.name("n_" + op_type.lower()), **attrs))
        return outputs[0] if len(outputs) == 1 else outputs

    def model(self, doc, outputs_info):
        inputs = [
            helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, [1, "samples"]),
            helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, [1]),
        ]
        graph = helper.make_graph(self.nodes, "preprocessor", inputs, outputs_info, self.initializers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                                  producer_name="velmora-preprocessors", producer_version="1")
        model.ir_version = IR_VERSION
        model.doc_string = doc
        onnx.checker.check_model(model, full_check=True)
        return model


def outputs(mels):
    return [
        helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, mels, "frames"]),
        helper.make_tensor_value_info("features_lens", TensorProto.INT64, [1]),
    ]


def samples_mask(g, x):
    """Samples past waveforms_lens set to zero; x is float [1, N]."""
    n = g.op("Gather", [g.op("Shape", [x]), g.i64("one", 1)], axis=0)
    positions = g.op("Range", [g.i64("zero", 0), n, g.i64("step", 1)])
    inside = g.op("Unsqueeze", [g.op("Less", [positions, "waveforms_lens"]), g.i64("axes", [0])])
    return g.op("Where", [inside, x, g.f32("zero", 0.0)])


def mel_power(g, x, n_fft, window, filters, first=0, taps=None):
    """Mel filters over |STFT|^2 of float x [1, M]: [1, mels, frames].

    The Conv's output channels are window * cos and window * sin of every bin,
    its stride the hop: each output column is one frame's transform. A window
    that is zero outside taps samples from first on needs only those: x then
    starts at the frame's sample `first`.
    """
    bins = n_fft // 2 + 1
    taps = taps or n_fft
    n = np.arange(first, first + taps)[:, None]
    k = np.arange(bins)[None, :]
    angle = 2.0 * math.pi * ((n * k) % n_fft) / n_fft  # the exact period keeps the large angles exact
    window = window[first:first + taps, None]
    kernels = np.concatenate([window * np.cos(angle), window * np.sin(angle)], axis=1)
    signal = g.op("Unsqueeze", [x, g.i64("axes", [1])])  # [1, 1, M]
    image = g.op("Conv", [signal, g.f32("dft", kernels.T[:, None, :])], strides=[HOP])  # [1, 2 * bins, frames]
    power = g.op("Mul", [image, image])
    stacked = np.concatenate([filters, filters], axis=0).T  # [mels, 2 * bins]
    return g.op("MatMul", [g.f32("mel_fb", stacked), power])


# ---------------------------------------------------------------- the models

def nemo128():
    n_fft, win, mels = 512, 400, 128
    g = Graph()
    x = g.op("Identity", ["waveforms"])
    # Pre-emphasis: y[0] = x[0], y[t] = x[t] - 0.97 x[t-1].
    first = g.op("Slice", [x, g.i64("s", [0]), g.i64("e", [1]), g.i64("a", [1])])
    rest = g.op("Slice", [x, g.i64("s", [1]), g.i64("e", [2**62]), g.i64("a", [1])])
    prev = g.op("Slice", [x, g.i64("s", [0]), g.i64("e", [-1]), g.i64("a", [1])])
    emphasised = g.op("Concat", [first, g.op("Sub", [rest, g.op("Mul", [prev, g.f32("k", 0.97)])])], axis=1)
    x = samples_mask(g, emphasised)
    # Centred frames: zero padding of half an FFT on both sides; the window
    # covers the middle win samples of each frame, so only those are read.
    offset = (n_fft - win) // 2
    x = g.op("Pad", [x, g.i64("pads", [0, n_fft // 2 - offset, 0, n_fft // 2 - offset])], mode="constant")
    window = np.zeros(n_fft)
    window[offset:offset + win] = hann(win, periodic=False)
    mel = mel_power(g, x, n_fft, window, mel_filters(n_fft, mels, slaney=True), first=offset, taps=win)
    log_mel = g.op("Cast", [g.op("Log", [g.op("Add", [mel, g.f32("guard", 2.0 ** -24)])])], to=DOUBLE)  # [1, mels, T]
    # Per-feature normalisation over the valid frames (unbiased std, +1e-5);
    # frames past the valid length are zero.
    lens = g.op("Div", ["waveforms_lens", g.i64("hop", HOP)])
    frames = g.op("Gather", [g.op("Shape", [log_mel]), g.i64("two", 2)], axis=0)
    valid = g.op("Less", [g.op("Range", [g.i64("zero", 0), frames, g.i64("step", 1)]), lens])
    valid = g.op("Unsqueeze", [valid, g.i64("axes", [0, 1])])  # [1, 1, T]
    weight = g.op("Cast", [valid], to=DOUBLE)
    count = g.op("Cast", [lens], to=DOUBLE)
    mean = g.op("Div", [g.op("ReduceSum", [g.op("Mul", [log_mel, weight]), g.i64("axes", [2])], keepdims=1), count])
    centred = g.op("Sub", [log_mel, mean])
    squares = g.op("ReduceSum", [g.op("Mul", [g.op("Mul", [centred, centred]), weight]), g.i64("axes", [2])], keepdims=1)
    std = g.op("Sqrt", [g.op("Div", [squares, g.op("Sub", [count, g.f64("one", 1.0)])])])
    # A single valid frame gives 0/0: its spread counts as zero.
    std = g.op("Where", [g.op("IsNaN", [std]), g.f64("zero", 0.0), std])
    normalised = g.op("Div", [centred, g.op("Add", [std, g.f64("eps", 1e-5)])])
    normalised = g.op("Where", [valid, normalised, g.f64("zero", 0.0)])
    g.op("Cast", [normalised], outputs=["features"], to=FLOAT)
    g.op("Identity", [lens], outputs=["features_lens"])
    return g.model("Log-mel features, 128 Slaney mels, normalised per feature", outputs(mels))


def gigaam(version):
    n_fft, mels = 320, 64
    g = Graph()
    x = samples_mask(g, "waveforms")
    window = round_bfloat16(hann(n_fft, periodic=True))
    filters = round_bfloat16(mel_filters(n_fft, mels, slaney=False))
    mel = mel_power(g, x, n_fft, window, filters)
    g.op("Log", [g.op("Clip", [mel, g.f32("lo", 1e-9), g.f32("hi", 1e9)])], outputs=["features"])
    shifted = g.op("Sub", ["waveforms_lens", g.i64("win", n_fft)])
    g.op("Add", [g.op("Div", [shifted, g.i64("hop", HOP)]), g.i64("one", 1)], outputs=["features_lens"])
    return g.model(f"Log-mel features for GigaAM {version}, 64 HTK mels", outputs(mels))


def whisper(mels):
    n_fft, n_samples, n_frames = 400, 480000, 3000
    g = Graph()
    x = samples_mask(g, "waveforms")
    # Zero-pad (or cut) to 30 s, then reflect half a window at both ends.
    n = g.op("Gather", [g.op("Shape", [x]), g.i64("one", [1])], axis=0)
    tail = g.op("Sub", [g.i64("total", [n_samples]), n])
    x = g.op("Pad", [x, g.op("Concat", [g.i64("head", [0, 0, 0]), tail], axis=0)], mode="constant")
    x = g.op("Pad", [x, g.i64("pads", [0, n_fft // 2, 0, n_fft // 2])], mode="reflect")
    mel = mel_power(g, x, n_fft, hann(n_fft, periodic=True), mel_filters(n_fft, mels, slaney=True))
    mel = g.op("Slice", [mel, g.i64("s", [0]), g.i64("e", [n_frames]), g.i64("a", [2])])
    log_mel = g.op("Mul", [g.op("Log", [g.op("Max", [mel, g.f32("floor", 1e-10)])]), g.f32("to_log10", 1.0 / math.log(10.0))])
    top = g.op("ReduceMax", [log_mel], axes=[1, 2], keepdims=1)
    clamped = g.op("Max", [log_mel, g.op("Sub", [top, g.f32("range", 8.0)])])
    g.op("Div", [g.op("Add", [clamped, g.f32("shift", 4.0)]), g.f32("scale", 4.0)], outputs=["features"])
    g.op("Identity", [g.i64("frames", [n_frames])], outputs=["features_lens"])
    return g.model(f"Whisper log-mel features, {mels} Slaney mels, 30 s window", outputs(mels))


MODELS = {
    "nemo128.onnx": nemo128,
    "gigaam_v3.onnx": lambda: gigaam("v3"),
    # No public recipe for v4 is known; it follows v3 (64 mels, 10 ms hop).
    "gigaam_v4.onnx": lambda: gigaam("v4"),
    "whisper80.onnx": lambda: whisper(80),
    "whisper128.onnx": lambda: whisper(128),
}


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "resources")
    os.makedirs(out_dir, exist_ok=True)
    for file_name, build in MODELS.items():
        data = build().SerializeToString()
        with open(os.path.join(out_dir, file_name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
