#!/bin/sh
# Rebuilds the streams of tests/data/built-control/ and their expected output.
#
# Usage: scripts/make_control_vectors.sh
#
# sps_change_at_idr_176x144.264: two committed vectors of the same picture size played one
# after the other, the second with its SPS and PPS renumbered to id 15 (slices renamed to
# match), so that a second sequence with other POC and reference parameters starts at an IDR
# picture. ue(15) is 8 bits longer than ue(0), so every rewritten unit keeps its byte
# alignment (I_PCM alignment bits stay valid).
# NAME.md5: "index md5" per output frame (planar 4:2:0) from
#   ffmpeg -threads 1 -strict 1 -i S -f rawvideo -pix_fmt yuv420p -fps_mode passthrough
# The script also checks that ffmpeg decodes the renumbered vector alone to the committed
# pictures. Needs Debian's ffmpeg; the tests only read the files this writes.
set -eu
REPO=$(cd "$(dirname "$0")/.." && pwd)
OUT="$REPO/tests/data/built-control"
mkdir -p "$OUT"

python3 - "$REPO" "$OUT" <<'EOF'
import hashlib
import os
import subprocess
import sys
import tempfile

repo, out = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(repo, "scripts"))
from make_vectors import BitReader, BitWriter, escape, split_annexb, unescape  # noqa: E402

VECTORS = os.path.join(repo, "tests", "data", "vectors")
NEW_ID = 15


def write_ue(w, v):
    v += 1
    n = v.bit_length()
    w.u(0, n - 1)
    w.u(v, n)


def payload_bits(rbsp):
    """Bit count of the RBSP before its stop bit."""
    n = 8 * len(rbsp)
    while n > 0 and not (rbsp[(n - 1) >> 3] >> (7 - ((n - 1) & 7))) & 1:
        n -= 1
    return n - 1


def rewrite(unit):
    """The unit with SPS id, PPS id and the slices' PPS id set to NEW_ID."""
    kind = unit[0] & 31
    if kind not in (1, 5, 7, 8):
        return unit
    rbsp = unescape(unit[1:])
    end = payload_bits(rbsp)
    r, w = BitReader(rbsp), BitWriter()
    if kind == 7:
        w.u(r.u(24), 24)
        r.ue()
        write_ue(w, NEW_ID)
    elif kind == 8:
        r.ue(), r.ue()
        write_ue(w, NEW_ID)
        write_ue(w, NEW_ID)
    else:
        write_ue(w, r.ue())
        write_ue(w, r.ue())
        r.ue()
        write_ue(w, NEW_ID)
    while r.pos < end:
        w.u(r.u(1), 1)
    w.u(1, 1)
    while len(w.bits) % 8:
        w.u(0, 1)
    return unit[:1] + escape(w.bytes())


def annexb(units):
    return b"".join(b"\x00\x00\x00\x01" + u for u in units)


def frame_md5s(path, width, height, tmp):
    yuv = os.path.join(tmp, "dec.yuv")
    r = subprocess.run(["ffmpeg", "-v", "error", "-y", "-threads", "1", "-strict", "1", "-i", path,
                        "-f", "rawvideo", "-pix_fmt", "yuv420p", "-fps_mode", "passthrough", yuv],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0 or r.stderr:
        raise SystemExit("ffmpeg failed on %s: %s" % (path, r.stderr.decode(errors="replace")))
    size = width * height * 3 // 2
    data = open(yuv, "rb").read()
    if len(data) % size:
        raise SystemExit("%s: not a whole number of frames" % path)
    return [hashlib.md5(data[i:i + size]).hexdigest() for i in range(0, len(data), size)]


def committed_md5s(name):
    with open(os.path.join(VECTORS, name + ".md5")) as fh:
        return [line.split()[1] for line in fh if line.strip() and not line.startswith("#")]


def make(name, first, second, width, height, tmp):
    a = split_annexb(open(os.path.join(VECTORS, first + ".264"), "rb").read())
    b = [rewrite(u) for u in split_annexb(open(os.path.join(VECTORS, second + ".264"), "rb").read())]
    alone = os.path.join(tmp, "alone.264")
    open(alone, "wb").write(annexb(b))
    if frame_md5s(alone, width, height, tmp) != committed_md5s(second):
        raise SystemExit("renumbered %s does not decode to its committed pictures" % second)
    path = os.path.join(out, name + ".264")
    open(path, "wb").write(annexb(a + b))
    md5s = frame_md5s(path, width, height, tmp)
    with open(os.path.join(out, name + ".md5"), "w") as fh:
        for i, m in enumerate(md5s):
            fh.write("%d %s\n" % (i, m))
    print("%s: %d frames" % (name, len(md5s)))


with tempfile.TemporaryDirectory() as tmp:
    make("sps_change_at_idr_176x144", "main_cavlc_b_pyramid_176x144", "baseline_cavlc_ippp_ref1_176x144",
         176, 144, tmp)
EOF
