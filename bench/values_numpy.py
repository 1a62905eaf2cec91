#!/usr/bin/python3
"""values_numpy.py FILE [--float32]

What users do today to check a checkpoint's values, tensor by tensor with
numpy (Debian's python3-numpy): map the weight file, then for each tensor
isnan, isinf, min, max, mean and std. Prints one line:
"<seconds> <data bytes> <GB/s> <nan> <inf> <CPU seconds>", the clock running
from the open to the last tensor, as the scanner driver's does.

Mean and std accumulate in float64, as the scanner does; --float32 leaves
numpy's default (float32 accumulation for float32 data, faster and less exact).
BF16, which numpy lacks, is widened to float32 through its bits, as people do.
"""
import json
import struct
import sys
import time

import numpy as np

DTYPES = {
    "F64": np.float64, "F32": np.float32, "F16": np.float16, "BF16": np.uint16,
    "I64": np.int64, "I32": np.int32, "I16": np.int16, "I8": np.int8,
    "U64": np.uint64, "U32": np.uint32, "U16": np.uint16, "U8": np.uint8,
}


def main():
    path = sys.argv[1]
    accumulate = None if "--float32" in sys.argv[2:] else np.float64
    start = time.monotonic()
    cpu_start = time.process_time()
    data = np.memmap(path, dtype=np.uint8, mode="r")
    (length,) = struct.unpack("<Q", bytes(data[:8]))
    header = json.loads(bytes(data[8:8 + length]))
    base = 8 + length
    nan = inf = 0
    for name, info in header.items():
        if name == "__metadata__" or info["dtype"] not in DTYPES:
            continue
        start_offset, end_offset = info["data_offsets"]
        tensor = data[base + start_offset:base + end_offset].view(DTYPES[info["dtype"]])
        if info["dtype"] == "BF16":
            tensor = (tensor.astype(np.uint32) << 16).view(np.float32)
        tensor = tensor.reshape(info["shape"])
        if tensor.size == 0:
            continue
        if np.issubdtype(tensor.dtype, np.floating):
            nan += int(np.isnan(tensor).sum())
            inf += int(np.isinf(tensor).sum())
            tensor.mean(dtype=accumulate)
            tensor.std(dtype=accumulate)
        tensor.min()
        tensor.max()
    seconds = time.monotonic() - start
    cpu = time.process_time() - cpu_start
    data_bytes = len(data) - base
    print(f"{seconds:.6f} {data_bytes} {data_bytes / seconds * 1e-9:.3f} {nan} {inf} {cpu:.3f}")


if __name__ == "__main__":
    main()
