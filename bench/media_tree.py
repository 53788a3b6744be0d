#!/usr/bin/env python3
"""Builds the media benchmark tree: 20,000 files under ROOT.

- about 2,000 real tagged audio files in seven formats, made from ffmpeg templates whose
  tag texts are rewritten byte for byte (same length; Ogg page checksums recomputed);
- 1,000 groups of identical files (3 copies each, some with copy-like names);
- 3,000 files that share their size with others but differ (2,000 at the start or end,
  1,000 only in the middle, which only a whole-file hash tells apart);
- the rest pseudo-media files of random content and size.
Usage: media_tree.py ROOT [SEED]"""
import os
import random
import struct
import subprocess
import sys
import tempfile

ROOT = sys.argv[1]
rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 7)
PLACE = b"XXXXXXXX"

FORMATS = [
    ("mp3", ["-c:a", "libmp3lame", "-b:a", "128k"]),
    ("m4a", ["-c:a", "aac", "-b:a", "128k"]),
    ("flac", ["-c:a", "flac"]),
    ("ogg", ["-c:a", "libvorbis"]),
    ("opus", ["-c:a", "libopus"]),
    ("wav", ["-c:a", "pcm_s16le"]),
    ("aiff", ["-c:a", "pcm_s16be", "-write_id3v2", "1"]),
]


def ogg_crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table


CRC = ogg_crc_table()


def fix_ogg_checksums(data):
    data = bytearray(data)
    pos = 0
    while pos + 27 <= len(data) and data[pos:pos + 4] == b"OggS":
        nsegs = data[pos + 26]
        length = 27 + nsegs + sum(data[pos + 27:pos + 27 + nsegs])
        data[pos + 22:pos + 26] = b"\0\0\0\0"
        crc = 0
        for b in data[pos:pos + length]:
            crc = ((crc << 8) & 0xFFFFFFFF) ^ CRC[((crc >> 24) ^ b) & 0xFF]
        data[pos + 22:pos + 26] = struct.pack("<I", crc)
        pos += length
    return bytes(data)


def templates(work):
    out = {}
    for ext, codec in FORMATS:
        path = os.path.join(work, "t." + ext)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=4",
                        "-metadata", "artist=Artist XXXXXXXX", "-metadata", "title=Title XXXXXXXX",
                        "-metadata", "album=Album XXXXXXXX", "-metadata", "date=2019-05-04",
                        "-metadata", "track=3", *codec, "-y", path], check=True)
        with open(path, "rb") as f:
            data = f.read()
        assert data.count(PLACE) >= 3, ext
        out[ext] = data
    return out


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    count = 0
    with tempfile.TemporaryDirectory() as work:
        tpl = templates(work)
    for i in range(2000):
        ext = FORMATS[i % len(FORMATS)][0]
        data = tpl[ext].replace(PLACE, b"%08d" % i)
        if ext in ("ogg", "opus"):
            data = fix_ogg_checksums(data)
        write(os.path.join(ROOT, "Music", "Artist %03d" % (i // 20), "Album %d" % (i % 3), "%04d Track.%s" % (i, ext)), data)
        count += 1

    exts = ["mp3", "m4a", "wav", "flac", "mp4", "mov", "mkv", "aac", "ogg"]
    for g in range(1000):
        size = rng.randint(64 * 1024, 1024 * 1024)
        data = rng.randbytes(size)
        ext = exts[g % len(exts)]
        names = ["Song %d.%s" % (g, ext), "Song %d (1).%s" % (g, ext), "Copy of Song %d.%s" % (g, ext)]
        for k, name in enumerate(names):
            write(os.path.join(ROOT, "Dups", "set%d" % (g % 50), "copy%d" % k, name), data)
            count += 1

    for g in range(500):  # 4 files of one size each, differing at the start or at the end
        size = rng.randint(20 * 1024, 600 * 1024)
        base = bytearray(rng.randbytes(size))
        for k in range(4):
            at = 0 if k % 2 else size - 1
            base[at] = (base[at] + 1) % 256
            write(os.path.join(ROOT, "Same", "edge%d" % (g % 40), "e%d-%d.mp3" % (g, k)), bytes(base))
            count += 1
    for g in range(250):  # 4 files of one size each, differing only in the middle
        size = rng.randint(64 * 1024, 512 * 1024)
        base = bytearray(rng.randbytes(size))
        for k in range(4):
            base[size // 2] = k
            write(os.path.join(ROOT, "Same", "middle%d" % (g % 20), "m%d-%d.wav" % (g, k)), bytes(base))
            count += 1

    i = 0
    while count < 20000:
        size = rng.randint(1, 96 * 1024)
        ext = exts[i % len(exts)]
        folder = ["Logic", "Samples", "Downloads", "Voice Memos", "Misc"][i % 5]
        write(os.path.join(ROOT, "Other", folder, "d%d" % (i % 60), "file %d.%s" % (i, ext)), rng.randbytes(size))
        count += 1
        i += 1
    print(count)


main()
