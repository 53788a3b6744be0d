#!/usr/bin/env python3
"""Prints a mediaApply plan moving N files found under SRC into LIB/Artist/Album folders.
Usage: media_plan.py SRC LIB N"""
import json
import os
import sys

src, lib, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
ops = []
for folder, _, names in sorted(os.walk(src)):
    for name in sorted(names):
        if len(ops) == n:
            break
        k = len(ops)
        ops.append({"action": "move", "from": os.path.join(folder, name),
                    "to": "Artist %d/Album %d/%s" % (k % 97, k % 5, name)})
print(json.dumps({"ops": ops, "libraryRoot": lib}))
