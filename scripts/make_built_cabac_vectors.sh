#!/bin/sh
# Rewrites the CABAC test streams of tests/data/built-cabac/ with the test_cabacgen builder and
# checks each with ffmpeg: decoding must report no error, and ffmpeg's macroblock map (type and QP
# of every macroblock, -debug mb_type+qp) must be NAME.mbs, the map the builder meant to write.
# Then writes NAME.md5: one "index md5" line per output frame of ffmpeg's decoding (planar 4:2:0),
# the format of tests/data/vectors/*.md5.
#
# Usage: scripts/make_built_cabac_vectors.sh BUILD_DIR
set -eu
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$1
OUT="$REPO/tests/data/built-cabac"

cmake --build "$BUILD" --target test_cabacgen >/dev/null
"$BUILD/tests/test_cabacgen" --gtest_also_run_disabled_tests --gtest_filter='*WriteBuiltCabacStreams' >/dev/null

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
for s in "$OUT"/*.264; do
  name=$(basename "$s" .264)
  errors=$(ffmpeg -v error -xerror -threads 1 -strict 1 -i "$s" -f null - 2>&1 || echo "ffmpeg failed")
  if [ -n "$errors" ]; then
    echo "$name: ffmpeg reports errors:" >&2
    echo "$errors" >&2
    exit 1
  fi
  ffmpeg -v debug -debug mb_type+qp -threads 1 -strict 1 -i "$s" -f null - 2> "$TMP/debug.txt"
  python3 - "$TMP/debug.txt" "$OUT/$name.mbs" <<'PY'
import re, sys
debug, mbs = sys.argv[1], sys.argv[2]
exp = [[r.split() for r in blk.split('\n')] for blk in open(mbs).read().strip().split('\n\n')]
h, w = len(exp[0]), len(exp[0][0])
cell = re.compile(r'\s*(\d+)([^\d\s])([-+|]?)')
rows = []
for line in open(debug, errors='replace'):
    m = re.match(r'^\[h264 @ [^\]]+\] (.*)$', line.rstrip('\n'))
    if not m:
        continue
    body = m.group(1).rstrip()
    cells = cell.findall(body)
    if len(cells) == w and ''.join(a + b + c for a, b, c in cells) == re.sub(r'\s', '', body):
        rows.append(cells)
got = [rows[i:i + h] for i in range(0, len(rows), h)]
bad = [] if len(got) == len(exp) else ['%d pictures expected, ffmpeg shows %d' % (len(exp), len(got))]
for f, (e, g) in enumerate(zip(exp, got)):
    for y in range(h):
        for x in range(w):
            qp, t, seg = g[y][x]
            # every macroblock is one 16x16 partition; direct ones may show ffmpeg's 8x8 split
            if e[y][x] != qp + t or (seg and t not in 'dD'):
                bad.append('picture %d mb %d: expected %s, ffmpeg %s%s%s' % (f, y * w + x, e[y][x], qp, t, seg))
if bad:
    sys.exit('%s: macroblock map differs:\n  %s' % (mbs, '\n  '.join(bad[:20])))
PY
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$s")
  w=${size%x*}
  h=${size#*x}
  ffmpeg -v error -threads 1 -strict 1 -i "$s" -f rawvideo -pix_fmt yuv420p -fps_mode passthrough -y "$TMP/out.yuv"
  python3 - "$TMP/out.yuv" $((w * h * 3 / 2)) > "$OUT/$name.md5" <<'PY'
import hashlib, sys
data = open(sys.argv[1], 'rb').read()
n = int(sys.argv[2])
assert data and len(data) % n == 0
for i in range(len(data) // n):
    print(i, hashlib.md5(data[i * n:(i + 1) * n]).hexdigest())
PY
  echo "$name: $(wc -l < "$OUT/$name.md5") frames, ${w}x${h}, macroblock map matches"
done
