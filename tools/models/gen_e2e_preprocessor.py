#!/usr/bin/python3
"""Builds the preprocessor of the end-to-end tests: with it the tiny CTC model
of gen_test_asr_models.py hears real audio at the real frame rate.

  gigaam_v3.onnx   waveforms [1, N] -> features [1, 8, F], F = N div 640
                   (40 ms frames, the recogniser's output frame). Row 0 is the
                   frame's mean square, row 7 (the blank) the threshold 0.012,
                   the others -1; features_lens = 4 F (the CTC model's
                   subsampling). So every burst of sound louder than about
                   -19 dBFS (RMS) becomes one word (token 0) at its true time.

Deterministic: the same onnx version writes the same bytes. Run with Debian's
python3-onnx (IR 8, opset 17):

    /usr/bin/python3 tools/models/gen_e2e_preprocessor.py tests/data/asr/e2e
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FRAME = 640
THRESHOLD = 0.012


def main():
    out = sys.argv[1]
    inits = [
        numpy_helper.from_array(np.array([FRAME], dtype=np.int64), "frame"),
        numpy_helper.from_array(np.array([0], dtype=np.int64), "zero"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "one"),
        numpy_helper.from_array(np.array([4], dtype=np.int64), "scale"),
        numpy_helper.from_array(np.array(1.0 / FRAME, dtype=np.float32), "inv_frame"),
        numpy_helper.from_array(np.array(0.0, dtype=np.float32), "f_zero"),
        numpy_helper.from_array(np.array(-1.0, dtype=np.float32), "f_minus"),
        numpy_helper.from_array(np.array(THRESHOLD, dtype=np.float32), "f_threshold"),
    ]
    n = helper.make_node
    nodes = [
        n("Div", ["waveforms_lens", "frame"], ["frames"]),
        n("Mul", ["frames", "frame"], ["used"]),
        n("Slice", ["waveforms", "zero", "used", "one"], ["cut"]),
        n("Concat", ["one", "frames", "frame"], ["shape"], axis=0),
        n("Reshape", ["cut", "shape"], ["rows"]),
        n("ReduceSumSquare", ["rows"], ["power"], axes=[2], keepdims=1),
        n("Mul", ["power", "inv_frame"], ["energy"]),
        n("Mul", ["energy", "f_zero"], ["zeros"]),
        n("Add", ["zeros", "f_minus"], ["low"]),
        n("Add", ["zeros", "f_threshold"], ["blank"]),
        n("Concat", ["energy", "low", "low", "low", "low", "low", "low", "blank"], ["scores"], axis=2),
        n("Transpose", ["scores"], ["features"], perm=[0, 2, 1]),
        n("Mul", ["frames", "scale"], ["features_lens"]),
    ]
    graph = helper.make_graph(
        nodes, "gigaam_v3.onnx",
        [helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, [1, "N"]),
         helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, 8, "F"]),
         helper.make_tensor_value_info("features_lens", TensorProto.INT64, [1])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="velmora-test")
    model.ir_version = 8
    onnx.checker.check_model(model)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "gigaam_v3.onnx"), "wb") as f:
        f.write(model.SerializeToString())


if __name__ == "__main__":
    main()
