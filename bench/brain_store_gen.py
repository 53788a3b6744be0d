#!/usr/bin/env python3
"""Writes a brain store file the size of a heavy user's: N memories (archive row, full
Markdown content, 768-dimension embedding) plus events, tags and summaries, compact with
sorted members, as the helper writes it. Deterministic for a given seed.

Usage: brain_store_gen.py OUT [memories=10000] [seed=1]
"""
import json
import random
import sys
import uuid

WORDS = ("the a of to and in that is for it with as was on be at by this had not are but from or "
         "have an they which one you were her all she there would their we him been has when who "
         "will more no if out so said what up its about into than them can only other new some "
         "could time these two may then do first any my now such like our over man me even most "
         "made after also did many before must through back years where much your way well down "
         "embedding vector café naïve résumé 東京 データ 🙂 memory brain sync extension").split()


def uuid7(rng):
    value = (rng.getrandbits(128) & ~(0xF << 76) & ~(0x3 << 62)) | (0x7 << 76) | (0x2 << 62)
    return str(uuid.UUID(int=value))


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def content(rng):
    parts = [f"# {sentence(rng, 6)}"]
    for _ in range(rng.randint(4, 8)):
        parts.append(sentence(rng, rng.randint(40, 90)) + ".")
        if rng.random() < 0.3:
            parts.append("```\nlet x = \"quoted\";\tindented\\path\n```")
    return "\n\n".join(parts)


def iso(rng):
    return "2025-%02d-%02dT%02d:%02d:%02d.%03dZ" % (rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23),
                                                  rng.randint(0, 59), rng.randint(0, 59), rng.randint(0, 999))


def main():
    out = sys.argv[1]
    memories = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    stores = {name: {} for name in ("events", "tags", "summaries", "archive", "archive_content", "embeddings")}
    for _ in range(memories):
        mid = uuid7(rng)
        when = iso(rng)
        text = content(rng)
        stores["archive"][mid] = {
            "abstract": sentence(rng, 30), "content_chars": len(text), "created_at": when, "embedded": True,
            "event_time": when, "has_content": True, "id": mid, "indexed": True, "kind": "ai", "month": when[:7],
            "schema_version": 1, "source": "claude", "tags": [rng.choice(WORDS) for _ in range(3)],
            "title": sentence(rng, 6), "url": ""}
        stores["archive_content"][mid] = {"archive_id": mid, "content": text, "created_at": when, "format": "markdown"}
        stores["embeddings"][mid] = {"archive_id": mid, "dim": 768, "model": "nomic-embed-text",
                                     "vector": [round(rng.gauss(0, 0.05), 6) for _ in range(768)]}
    for i in range(memories // 2):
        eid = f"ev-{i:06d}"
        stores["events"][eid] = {"at": iso(rng), "id": eid, "kind": "visit", "title": sentence(rng, 8),
                                 "url": f"https://example.org/{i}"}
    for i in range(200):
        tid = f"tag-{i:04d}"
        stores["tags"][tid] = {"id": tid, "name": rng.choice(WORDS), "count": rng.randint(1, 500)}
    for i in range(memories // 10):
        sid = f"sum-{i:05d}"
        stores["summaries"][sid] = {"id": sid, "text": sentence(rng, 60), "month": iso(rng)[:7]}
    doc = {"format": "orvane-canonical-brain", "schema": 1, "stores": stores}
    with open(out, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, separators=(",", ":"), sort_keys=True)


if __name__ == "__main__":
    main()
