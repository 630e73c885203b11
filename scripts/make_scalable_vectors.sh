#!/bin/sh
# Rebuilds the scalable streams of tests/data/scalable/ and their expected output.
#
# Usage: scripts/make_scalable_vectors.sh [BUILD_DIR]   (default: build)
#
# 1. encodes the base layers with x264 (synthetic ffmpeg sources, deblocking off unless the options
#    name --deblock, no weighted prediction) into tests/data/scalable/base/BASE.264, every SPS
#    rewritten without VUI as scripts/make_vectors.py does;
# 2. builds test_scalgen and runs its disabled WriteScalableStreams test (RV_BASE_YUV_DIR naming
#    ffmpeg's decodings of the base layers), which writes
#    tests/data/scalable/NAME.264 (deterministic; see tests/scalgen/StreamCatalog.cpp), the
#    model MD5s of the streams whose expected output it computes, and a temporary streams.tsv
#    (name, base, size of the layer written, expected output, description);
# 3. writes NAME.md5 of the streams whose expected output is the base layer: ffmpeg's decoding of
#    the base alone (any message on stderr is a failure), one line per output frame, "index md5"
#    of the planar 4:2:0 frame, in output order;
# 4. writes index.tsv: name, base, size (of the layer written), output frames, expected output,
#    description.
# Needs Debian's x264 and ffmpeg; the tests only read the files this writes.
set -eu
REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$REPO/$BUILD" ;; esac
OUT="$REPO/tests/data/scalable"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$OUT/base"

# name, width, height, frames, ffmpeg lavfi source, x264 options (--deblock: deblocking on). The
# streams whose layer codes B macroblocks explicitly over the base take bases without direct
# prediction: what their syntax reads of the base (partitions, lists, indices) is then known from
# the base's parse alone.
BASES='ipbb_refs3_cavlc_176x144|176|144|8|testsrc2=size=176x144:rate=25|--profile main --no-cabac --ref 3 --bframes 2 --b-adapt 0 --no-8x8dct --crf 26
ipbb_refs3_cabac_176x144|176|144|8|testsrc2=size=176x144:rate=25|--profile main --ref 3 --bframes 2 --b-adapt 0 --no-8x8dct --crf 26
ipbb_cip_cavlc_176x144|176|144|8|mandelbrot=size=176x144:rate=25|--profile main --no-cabac --ref 2 --bframes 1 --b-adapt 0 --no-8x8dct --constrained-intra --crf 26
ipbb_nodirect_refs3_cavlc_176x144|176|144|8|testsrc2=size=176x144:rate=25|--profile main --no-cabac --ref 3 --bframes 2 --b-adapt 0 --no-8x8dct --direct none --crf 26
ipbb_nodirect_refs3_cabac_176x144|176|144|8|testsrc2=size=176x144:rate=25|--profile main --ref 3 --bframes 2 --b-adapt 0 --no-8x8dct --direct none --crf 26
ipbb_cip_nodirect_cavlc_176x144|176|144|8|mandelbrot=size=176x144:rate=25|--profile main --no-cabac --ref 2 --bframes 1 --b-adapt 0 --no-8x8dct --constrained-intra --direct none --crf 26
ipb_cavlc_96x64|96|64|8|testsrc2=size=96x64:rate=25|--profile main --no-cabac --ref 2 --bframes 1 --b-adapt 0 --b-pyramid none --no-8x8dct --crf 26
ipb_cabac_96x64|96|64|8|testsrc2=size=96x64:rate=25|--profile main --ref 2 --bframes 1 --b-adapt 0 --b-pyramid none --no-8x8dct --crf 26
ipb_deblock_nodirect_cavlc_96x64|96|64|8|testsrc2=size=96x64:rate=25|--profile main --no-cabac --ref 2 --bframes 1 --b-adapt 0 --b-pyramid none --no-8x8dct --direct none --deblock 0:0 --crf 26
ipb_deblock_nodirect_cabac_96x64|96|64|8|testsrc2=size=96x64:rate=25|--profile main --ref 2 --bframes 1 --b-adapt 0 --b-pyramid none --no-8x8dct --direct none --deblock 0:0 --crf 26
ipb_nodirect_cavlc_96x48|96|48|8|mandelbrot=size=96x48:rate=25|--profile main --no-cabac --ref 2 --bframes 1 --b-adapt 0 --b-pyramid none --no-8x8dct --direct none --crf 26
iiii_cavlc_176x144|176|144|4|testsrc2=size=176x144:rate=25|--profile main --no-cabac --bframes 0 --no-8x8dct --qpfile @TMP@/intra.qp --crf 26
iiii_cabac_176x144|176|144|4|testsrc2=size=176x144:rate=25|--profile main --bframes 0 --no-8x8dct --qpfile @TMP@/intra.qp --crf 26'
# An IDR picture and then non-IDR I pictures only.
printf '0 I -1\n1 i -1\n2 i -1\n3 i -1\n' >"$TMP/intra.qp"

mkdir -p "$TMP/yuv"
echo "$BASES" | while IFS='|' read -r name w h frames src opts; do
  opts=$(echo "$opts" | sed "s|@TMP@|$TMP|g")
  ffmpeg -nostdin -v error -y -f lavfi -i "$src" -frames:v "$frames" -pix_fmt yuv420p -f rawvideo "$TMP/$name.yuv"
  case "$opts" in *--deblock*) deblock= ;; *) deblock=--no-deblock ;; esac
  # shellcheck disable=SC2086
  x264 --weightp 0 --no-weightb --threads 1 --no-psy --quiet --no-progress $deblock $opts \
    --input-res "${w}x$h" --fps 25 --frames "$frames" -o "$TMP/$name.264" "$TMP/$name.yuv"
  python3 - "$REPO/scripts" "$TMP/$name.264" "$OUT/base/$name.264" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from make_vectors import rewrite_stream
data, _ = rewrite_stream(open(sys.argv[2], 'rb').read())
open(sys.argv[3], 'wb').write(data)
PY
  ffmpeg -nostdin -v error -xerror -threads 1 -strict 1 -i "$OUT/base/$name.264" -f rawvideo -pix_fmt yuv420p \
    -fps_mode passthrough -y "$TMP/yuv/$name.yuv"
done

cmake --build "$BUILD" --target test_scalgen >/dev/null
RV_BASE_YUV_DIR="$TMP/yuv" "$BUILD/tests/test_scalgen" --gtest_also_run_disabled_tests --gtest_filter='*WriteScalableStreams' >"$TMP/gen.log" ||
  { cat "$TMP/gen.log" >&2; exit 1; }

{
  printf '# Generated by scripts/make_scalable_vectors.sh. NAME.264: base layer base/BASE.264 with the layers\n'
  printf '# written by tests/scalgen/StreamCatalog.cpp. expected: "base" NAME.md5 is ffmpeg'"'"'s decoding of the\n'
  printf '# base alone (ffmpeg -threads 1 -strict 1 -f rawvideo -pix_fmt yuv420p -fps_mode passthrough), "model"\n'
  printf '# NAME.md5 is computed by the generator, "decoder" NAME.md5 is Ravelin'"'"'s own first decoding (a guard\n'
  printf '# against regressions only, checked by hand on a few macroblocks). NAME.md5: "index md5" per output\n'
  printf '# frame (planar 4:2:0), in output order.\n'
  printf 'name\tbase\tsize\tframes\texpected\tdescription\n'
} >"$TMP/index.tsv"

while IFS="$(printf '\t')" read -r name base size expected desc; do
  b="$OUT/base/$base.264"
  w=${size%x*}
  h=${size#*x}
  frames=-
  if [ "$expected" = base ]; then
    ffmpeg -nostdin -v error -xerror -threads 1 -strict 1 -i "$b" -f rawvideo -pix_fmt yuv420p \
      -fps_mode passthrough -y "$TMP/out.yuv" 2>"$TMP/err"
    if [ -s "$TMP/err" ]; then
      echo "$name: ffmpeg reported:" >&2
      cat "$TMP/err" >&2
      exit 1
    fi
    python3 - "$TMP/out.yuv" $((w * h * 3 / 2)) >"$OUT/$name.md5" <<'PY'
import hashlib, sys
data = open(sys.argv[1], 'rb').read()
n = int(sys.argv[2])
for i in range(len(data) // n):
    print(i, hashlib.md5(data[i * n:(i + 1) * n]).hexdigest())
PY
  elif [ "$expected" = decoder ]; then
    cmake --build "$BUILD" --target Ravelin >/dev/null
    "$BUILD/Ravelin" "$OUT/$name.264" "$TMP/out.yuv" >/dev/null
    {
      echo "# Ravelin's own decoding: guards against regressions, not independent evidence"
      python3 - "$TMP/out.yuv" $((w * h * 3 / 2)) <<'PY'
import hashlib, sys
data = open(sys.argv[1], 'rb').read()
n = int(sys.argv[2])
for i in range(len(data) // n):
    print(i, hashlib.md5(data[i * n:(i + 1) * n]).hexdigest())
PY
    } >"$OUT/$name.md5"
  fi
  if [ -f "$OUT/$name.md5" ]; then
    frames=$(grep -vc '^#' "$OUT/$name.md5")
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$base" "$size" "$frames" "$expected" "$desc" >>"$TMP/index.tsv"
done <"$OUT/streams.tsv"

rm "$OUT/streams.tsv"
cp "$TMP/index.tsv" "$OUT/index.tsv"
echo "wrote $(grep -vc '^#\|^name' "$OUT/index.tsv") streams to tests/data/scalable"
