#!/usr/bin/env python3
"""Builds the seed corpora of the fuzz targets from the committed test streams.

  scripts/fuzz_corpus.py [OUT_DIR]      (default build-fuzz/corpus)

OUT_DIR/stream/ gets the smaller streams whole (fuzz_stream); OUT_DIR/nal/ gets their NAL
units (fuzz_nal): parameter sets, SEI and delimiters on their own, a slice preceded by the
parameter sets in force at it (start-code separated, as that target splits its input), with
the slice data cut short since only the header is read there. Files are named by content
hash, so running it again adds nothing twice.
"""
import glob
import hashlib
import os
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "scripts"))
from make_vectors import split_annexb  # noqa: E402

STREAM_DIRS = ["tests/data/vectors", "tests/data/conformance", "tests/data/sample", "tests/data/scalable"]
MAX_STREAM_BYTES = 16 * 1024   # larger streams only feed the NAL corpus (keeps executions fast)
SLICE_BYTES = 96               # enough for any slice header of the vectors
SLICES_PER_STREAM = 12
START = b"\x00\x00\x00\x01"


def put(directory, data):
    name = hashlib.sha1(data).hexdigest()
    path = os.path.join(directory, name)
    if not os.path.exists(path):
        with open(path, "wb") as fh:
            fh.write(data)
        return 1
    return 0


def nal_entries(units):
    """Corpus entries of the NAL target for the units of one stream."""
    sps = pps = None
    slices = 0
    for unit in units:
        if not unit:
            continue
        t = unit[0] & 0x1F
        if t in (7, 15):
            sps = unit
            yield unit
        elif t == 8:
            pps = unit
            yield unit
        elif t in (1, 5, 20, 21):
            if slices < SLICES_PER_STREAM and sps and pps:
                slices += 1
                yield START.join([sps, pps, unit[:SLICE_BYTES]])
        else:
            yield unit


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build-fuzz", "corpus"))
    stream_dir = os.path.join(out, "stream")
    nal_dir = os.path.join(out, "nal")
    os.makedirs(stream_dir, exist_ok=True)
    os.makedirs(nal_dir, exist_ok=True)
    added_streams = added_units = 0
    for d in STREAM_DIRS:
        for path in sorted(glob.glob(os.path.join(REPO, d, "*.264"))):
            with open(path, "rb") as fh:
                data = fh.read()
            if len(data) <= MAX_STREAM_BYTES:
                added_streams += put(stream_dir, data)
            for entry in nal_entries(split_annexb(data)):
                added_units += put(nal_dir, entry)
    print("corpus %s: %d stream files, %d NAL unit files added" % (out, added_streams, added_units))


if __name__ == "__main__":
    main()
