#!/usr/bin/env python3
"""Changes 1% of the media files under ROOT: one byte in the middle of each flipped. The files
are picked by SEED, so a second run with the same seed puts every byte back (a change again,
as far as the files' times go). Usage: media_change.py ROOT SEED"""
import os
import random
import sys

root, seed = sys.argv[1], int(sys.argv[2])
files = sorted(os.path.join(d, f) for d, _, names in os.walk(root) for f in names)
picked = random.Random(seed).sample(files, max(1, len(files) // 100))
for path in picked:
    size = os.path.getsize(path)
    if size == 0:
        continue
    with open(path, "r+b") as f:
        f.seek(size // 2)
        b = f.read(1)
        f.seek(size // 2)
        f.write(bytes([b[0] ^ 0xFF]))
print(len(picked))
