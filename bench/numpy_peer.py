#!/usr/bin/env python3
"""The lot as a validation engineer would script it with numpy: for every dump, the eight
blocks' flags and checksums and the module's and golden white-balance ratios, one CSV row a dump,
on a pool of worker processes. The benchmark runs it beside `velqa-otp lot` on the same list.

usage: numpy_peer.py LIST PROCESSES    (LIST: NUL-separated paths; rows go to standard output)
"""

import multiprocessing
import sys

import numpy as np

# The EEPROM's two read regions, back to back in the image: (address, length).
REGIONS = ((0x0000, 3338), (0x1000, 423))
# Each block: its flag byte's offset in the image and its data length; data follows the flag,
# a big-endian checksum follows the data.
BLOCKS = ((0, 40), (43, 36), (82, 20), (105, 1768), (1876, 1024), (2903, 419), (3325, 10),
          (3338, 419))
WB_CODES = 44 + 12  # the six white-balance codes, in the white-balance block's data


def judge(path):
    with open(path, "rb") as f:
        dump = f.read()
    image = b"".join(dump[a:a + n] for a, n in REGIONS)
    img = np.frombuffer(image, dtype=np.uint8)
    verdicts = []
    for flag, length in BLOCKS:
        end = flag + 1 + length + 2
        if end > img.size:
            verdicts.append("absent")
        elif img[flag] != 1:
            verdicts.append("bad_flag")
        else:
            data = img[flag + 1:flag + 1 + length]
            stored = (int(img[end - 2]) << 8) | int(img[end - 1])
            computed = int(data.sum(dtype=np.uint32)) % 65535 + 1
            verdicts.append("valid" if stored == computed else "bad_checksum")
    ratios = [""] * 6
    if verdicts[1] == "valid":
        codes = img[WB_CODES:WB_CODES + 12].view(">u2").astype(np.float64)
        ratios = ["%.9g" % r for r in ((codes - 0.5) / 1023.0).astype(np.float32)]
    return ",".join([path] + verdicts + ratios)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        paths = [p.decode() for p in f.read().split(b"\0") if p]
    with multiprocessing.Pool(int(sys.argv[2])) as pool:
        out = sys.stdout
        for row in pool.imap(judge, paths, chunksize=256):
            out.write(row + "\n")


if __name__ == "__main__":
    main()
