"""Small ONNX models standing in for an embedding model, for the runtime's shape rules. Each goes
into <out>/<name>/model_quantized.onnx; the tests put a tokenizer definition beside it.

- hidden: only `last_hidden_state`, row i = [id_i, 1, 0, ...] of width 384, so the pooled vector
  tells which rows were averaged;
- wide: `sentence_embedding` of shape [2, 384];
- no-types: inputs `input_ids` and `attention_mask` only, `sentence_embedding` all ones."""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

WIDTH = 384


def inputs(with_types):
    names = ["input_ids", "attention_mask"] + (["token_type_ids"] if with_types else [])
    return [helper.make_tensor_value_info(n, TensorProto.INT64, [1, "n"]) for n in names]


def save(graph, out, name):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    onnx.save(model, os.path.join(folder, "model_quantized.onnx"))


def hidden(out):
    first = np.zeros(WIDTH, dtype=np.float32)
    first[0] = 1
    second = np.zeros(WIDTH, dtype=np.float32)
    second[1] = 1
    nodes = [
        helper.make_node("Cast", ["input_ids"], ["ids"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["ids", "axis"], ["column"]),
        helper.make_node("Mul", ["column", "first"], ["scaled"]),
        helper.make_node("Add", ["scaled", "second"], ["last_hidden_state"]),
    ]
    graph = helper.make_graph(
        nodes, "hidden", inputs(True),
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, "n", WIDTH])],
        [numpy_helper.from_array(np.array([2], dtype=np.int64), "axis"),
         numpy_helper.from_array(first, "first"), numpy_helper.from_array(second, "second")])
    save(graph, out, "hidden")


def constant_output(out, name, value, with_types):
    nodes = [helper.make_node("Constant", [], ["sentence_embedding"],
                              value=numpy_helper.from_array(value))]
    graph = helper.make_graph(
        nodes, name, inputs(with_types),
        [helper.make_tensor_value_info("sentence_embedding", TensorProto.FLOAT, list(value.shape))])
    save(graph, out, name)


def main():
    out = sys.argv[1]
    hidden(out)
    constant_output(out, "wide", np.ones((2, WIDTH), dtype=np.float32), True)
    constant_output(out, "no-types", np.ones((1, WIDTH), dtype=np.float32), False)


if __name__ == "__main__":
    main()
