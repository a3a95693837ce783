#!/usr/bin/python3
"""A tiny graph for the runtime-layer tests: one input of each element type the
layer makes, and outputs whose values follow simply from the inputs.

    a: float32 [-1, 3]  ->  doubled = 2a (float32), half = a (float16)
    b: int32 [2]        ->  b_plus = b + 1 (int32)
    c: float64 [1]      ->  c_times = 3c (float64)
    d: int64 [1]        ->  d_minus = d - 1 (int64)
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

nodes = [
    helper.make_node("Mul", ["a", "two"], ["doubled"]),
    helper.make_node("Cast", ["a"], ["half"], to=TensorProto.FLOAT16),
    helper.make_node("Add", ["b", "one_i32"], ["b_plus"]),
    helper.make_node("Mul", ["c", "three"], ["c_times"]),
    helper.make_node("Sub", ["d", "one_i64"], ["d_minus"]),
]
inits = [
    numpy_helper.from_array(np.array(2.0, dtype=np.float32), "two"),
    numpy_helper.from_array(np.array(1, dtype=np.int32), "one_i32"),
    numpy_helper.from_array(np.array(3.0, dtype=np.float64), "three"),
    numpy_helper.from_array(np.array(1, dtype=np.int64), "one_i64"),
]
inputs = [
    helper.make_tensor_value_info("a", TensorProto.FLOAT, ["rows", 3]),
    helper.make_tensor_value_info("b", TensorProto.INT32, [2]),
    helper.make_tensor_value_info("c", TensorProto.DOUBLE, [1]),
    helper.make_tensor_value_info("d", TensorProto.INT64, [1]),
]
outputs = [
    helper.make_tensor_value_info("doubled", TensorProto.FLOAT, ["rows", 3]),
    helper.make_tensor_value_info("half", TensorProto.FLOAT16, ["rows", 3]),
    helper.make_tensor_value_info("b_plus", TensorProto.INT32, [2]),
    helper.make_tensor_value_info("c_times", TensorProto.DOUBLE, [1]),
    helper.make_tensor_value_info("d_minus", TensorProto.INT64, [1]),
]
model = helper.make_model(helper.make_graph(nodes, "layer", inputs, outputs, inits),
                          opset_imports=[helper.make_opsetid("", 17)])
model.ir_version = 8
onnx.checker.check_model(model)
with open(sys.argv[1], "wb") as f:
    f.write(model.SerializeToString())
