#!/usr/bin/env python3
"""Sends one bridge request to a fresh helper and prints the seconds from start to reply,
then the reply. Usage: media_request.py HELPER METHOD ARGS_JSON|@FILE"""
import json
import struct
import subprocess
import sys
import time

helper, method, args = sys.argv[1], sys.argv[2], sys.argv[3]
if args.startswith("@"):
    with open(args[1:]) as f:
        args = f.read()
args = json.loads(args)
body = json.dumps({"id": 1, "method": method, "args": args}).encode()
start = time.monotonic()
proc = subprocess.Popen([helper, "chrome-extension://benchbenchbenchbenchbenchbenchbe/"],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
proc.stdin.write(struct.pack("<I", len(body)) + body)
proc.stdin.flush()
length = struct.unpack("<I", proc.stdout.read(4))[0]
reply = proc.stdout.read(length)
took = time.monotonic() - start
proc.stdin.close()
proc.wait()
print("%.4f %s" % (took, reply.decode()[:300]))
