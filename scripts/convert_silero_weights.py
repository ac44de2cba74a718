#!/usr/bin/env python3
"""Converts the Silero VAD v6 weights (.npz of float32 arrays) into the small
binary file the Whisper runtime reads (see src/whisper/silero_vad.h):
"TWSV", u32 version 1, u32 count, then per array: u16 name length, name,
u8 rank, u32 dims, float32 data (little-endian, C order)."""
import struct
import sys

import numpy as np


def main(src: str, dst: str) -> None:
    arrays = np.load(src)
    names = sorted(arrays.files)
    out = bytearray(b"TWSV" + struct.pack("<II", 1, len(names)))
    for name in names:
        a = np.ascontiguousarray(arrays[name], dtype="<f4")
        raw = name.encode()
        out += struct.pack("<H", len(raw)) + raw + struct.pack("<B", a.ndim)
        out += struct.pack("<%dI" % a.ndim, *a.shape) + a.tobytes()
    tmp = dst + ".tmp"
    with open(tmp, "wb") as f:
        f.write(out)
    import os
    os.replace(tmp, dst)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
