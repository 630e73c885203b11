#!/usr/bin/env python3
"""Regenerates the committed AVC test vectors under tests/data/vectors/.

Needs Debian's x264 and ffmpeg; CI never runs this script, it only reads its output.

For every vector: a synthetic moving source from ffmpeg's lavfi, encoded by x264 (always
--weightp 0 --no-weightb --threads 1), every SPS rewritten without VUI (the decoder rejects VUI),
checked that ffmpeg decodes the rewritten stream to the same pictures as x264's own, then
  NAME.264  the rewritten stream
  NAME.md5  one line per output frame: "index md5" of the planar 4:2:0 frame
  NAME.hdr  SPS, PPS and slice-header elements per NAL unit (see write_header_dump)
and index.tsv listing every vector with its features.

With --conformance DIR it also copies the conformance streams of DIR (NAME.264,
NAME.frames.md5, expected.tsv) to tests/data/conformance/ and writes their header dumps.

Usage: scripts/make_vectors.py [--only NAME ...] [--conformance DIR] [--keep-temp]
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT_DIR = os.path.join(REPO, "tests", "data", "vectors")
CONF_DIR = os.path.join(REPO, "tests", "data", "conformance")

X264_ALWAYS = ["--weightp", "0", "--no-weightb", "--threads", "1", "--no-psy", "--quiet", "--no-progress"]

# Custom matrices for --cqmfile: different per list, chroma U and V differ; the 8x8 lists are
# asymmetric and differ from the defaults, so x264 has to send them.
CQM_FILE = """\
INTRA4X4_LUMA =
6,12,19,26,
12,19,26,31,
19,26,31,36,
26,31,36,42
INTRA4X4_CHROMAU =
10,14,20,24,
14,20,24,27,
20,24,27,30,
24,27,30,34
INTRA4X4_CHROMAV =
12,16,22,26,
16,22,26,29,
22,26,29,32,
26,29,32,36
INTER4X4_LUMA =
9,13,18,21,
13,18,21,24,
18,21,24,27,
21,24,27,30
INTER4X4_CHROMAU =
16,17,18,20,
17,18,20,22,
18,20,22,24,
20,22,24,26
INTER4X4_CHROMAV =
18,19,20,22,
19,20,22,24,
20,22,24,26,
22,24,26,28
INTRA8X8_LUMA =
7,10,13,16,19,22,25,28,
9,13,15,18,22,24,27,31,
11,14,18,20,23,27,29,32,
13,16,19,22,25,28,31,34,
15,19,21,24,28,30,33,37,
17,20,24,26,29,33,35,38,
19,22,25,28,31,34,37,40,
21,25,27,30,34,36,39,43
INTER8X8_LUMA =
10,13,16,19,22,25,28,31,
12,16,18,21,25,27,30,34,
14,17,21,23,26,30,32,35,
16,19,22,25,28,31,34,37,
18,22,24,27,31,33,36,40,
20,23,27,29,32,36,38,41,
22,25,28,31,34,37,40,43,
24,28,30,33,37,39,42,46
"""


def src_testsrc2(w, h):
    return "testsrc2=size=%dx%d:rate=25" % (w, h)


def src_mandelbrot(w, h):
    return "mandelbrot=size=%dx%d:rate=25" % (w, h)


def src_noise(w, h):
    # Textured moving content: noise over a moving pattern so that QP adaptation has work to do.
    return "testsrc2=size=%dx%d:rate=25,noise=alls=40:allf=t+u" % (w, h)


def src_smptebars(w, h):
    return "smptebars=size=%dx%d:rate=25,scroll=horizontal=0.03:vertical=0.02" % (w, h)


def src_fastpan(w, h):
    # A small window racing over a large pattern: motion of many pixels per frame, with new
    # content entering at the picture edges.
    return ("testsrc2=size=640x480:rate=25,crop=%d:%d:x='mod(n*29,640-%d)':y='mod(n*17,480-%d)'"
            % (w, h, w, h))


# name, source, width, height, frames, x264 options, features
VECTORS = [
    ("baseline_cavlc_intra_64x48", src_testsrc2, 64, 48, 4,
     ["--profile", "baseline", "--keyint", "1", "--crf", "22"], "I-only, every picture IDR"),
    ("baseline_cavlc_ippp_ref1_176x144", src_testsrc2, 176, 144, 8,
     ["--profile", "baseline", "--ref", "1", "--crf", "26"], "IPPP, 1 reference, POC type 2"),
    ("baseline_cavlc_ippp_ref4_176x144", src_mandelbrot, 176, 144, 8,
     ["--profile", "baseline", "--ref", "4", "--crf", "26"], "IPPP, 4 references, POC type 2"),
    ("baseline_cavlc_1mb_16x16", src_testsrc2, 16, 16, 6,
     ["--profile", "baseline", "--ref", "2", "--crf", "20"], "one-macroblock picture"),
    ("baseline_cavlc_onerow_176x16", src_smptebars, 176, 16, 6,
     ["--profile", "baseline", "--ref", "2", "--crf", "22"], "one-macroblock-row picture"),
    ("baseline_cavlc_slices3_176x144", src_testsrc2, 176, 144, 5,
     ["--profile", "baseline", "--slices", "3", "--crf", "26"], "3 slices per picture"),
    ("baseline_cavlc_multi_idr_64x48", src_mandelbrot, 64, 48, 12,
     ["--profile", "baseline", "--keyint", "4", "--min-keyint", "1", "--crf", "24"],
     "IDR every 4 frames, idr_pic_id changes"),
    ("baseline_cavlc_qp51_64x48", src_noise, 64, 48, 4,
     ["--profile", "baseline", "--qp", "51"], "QP 51"),
    ("main_cavlc_b_pyramid_176x144", src_testsrc2, 176, 144, 9,
     ["--profile", "main", "--no-cabac", "--bframes", "3", "--b-pyramid", "normal", "--b-adapt", "0",
      "--direct", "spatial", "--crf", "26"], "B-frames with pyramid (reference B), spatial direct, POC type 0"),
    ("main_cavlc_b_nopyramid_176x144", src_mandelbrot, 176, 144, 9,
     ["--profile", "main", "--no-cabac", "--bframes", "2", "--b-pyramid", "none", "--b-adapt", "0",
      "--direct", "spatial", "--crf", "26"], "B-frames without pyramid, spatial direct"),
    ("main_cavlc_direct_temporal_176x144", src_smptebars, 176, 144, 9,
     ["--profile", "main", "--no-cabac", "--bframes", "3", "--b-adapt", "0", "--direct", "temporal",
      "--ref", "3", "--crf", "26"], "B-frames, temporal direct (pyramid reference B-frames use spatial), 3 references"),
    ("main_cavlc_deblock_off_128x96", src_testsrc2, 128, 96, 6,
     ["--profile", "main", "--no-cabac", "--no-deblock", "--bframes", "1", "--crf", "30"],
     "deblocking disabled (disable_deblocking_filter_idc 1)"),
    ("main_cabac_ippp_ref4_176x144", src_mandelbrot, 176, 144, 8,
     ["--profile", "main", "--bframes", "0", "--ref", "4", "--crf", "26"], "CABAC P, 4 references"),
    ("main_cabac_b_pyramid_176x144", src_testsrc2, 176, 144, 9,
     ["--profile", "main", "--bframes", "3", "--b-pyramid", "normal", "--b-adapt", "0",
      "--direct", "spatial", "--crf", "26"], "CABAC B-frames with pyramid, spatial direct"),
    ("main_cabac_b_nopyramid_176x144", src_smptebars, 176, 144, 9,
     ["--profile", "main", "--bframes", "2", "--b-pyramid", "none", "--b-adapt", "0",
      "--crf", "26"], "CABAC B-frames without pyramid"),
    ("main_cabac_direct_temporal_176x144", src_testsrc2, 176, 144, 9,
     ["--profile", "main", "--bframes", "3", "--b-adapt", "0", "--direct", "temporal", "--crf", "26"],
     "CABAC temporal direct (pyramid reference B-frames use spatial)"),
    ("main_cabac_slicemaxmbs_176x144", src_mandelbrot, 176, 144, 5,
     ["--profile", "main", "--slice-max-mbs", "20", "--bframes", "1", "--crf", "26"],
     "slices of at most 20 macroblocks"),
    ("main_cabac_qp1_64x48", src_testsrc2, 64, 48, 3,
     ["--profile", "main", "--qp", "1", "--bframes", "1"], "QP 1"),
    ("main_cabac_qp51_64x48", src_noise, 64, 48, 4,
     ["--profile", "main", "--qp", "51", "--bframes", "1"], "QP 51"),
    ("main_cabac_aq_noise_128x96", src_noise, 128, 96, 6,
     ["--profile", "main", "--aq-mode", "1", "--aq-strength", "1.5", "--crf", "24", "--bframes", "1"],
     "adaptive quantisation: mb_qp_delta in use"),
    ("main_cabac_fakeinterlaced_64x64", src_testsrc2, 64, 64, 6,
     ["--profile", "main", "--fake-interlaced", "--bframes", "1", "--crf", "24"],
     "frame_mbs_only_flag 0 with frame pictures (field_pic_flag 0)"),
    ("high_cavlc_8x8dct_176x144", src_testsrc2, 176, 144, 6,
     ["--profile", "high", "--no-cabac", "--8x8dct", "--bframes", "1", "--crf", "24"],
     "8x8 transform, CAVLC"),
    ("high_cabac_8x8dct_176x144", src_mandelbrot, 176, 144, 6,
     ["--profile", "high", "--8x8dct", "--bframes", "2", "--crf", "24"], "8x8 transform, CABAC"),
    ("high_cabac_intra_8x8_96x64", src_smptebars, 96, 64, 3,
     ["--profile", "high", "--keyint", "1", "--8x8dct", "--crf", "20"], "I-only CABAC with intra 8x8"),
    ("high_cabac_cqm_jvt_128x96", src_testsrc2, 128, 96, 6,
     ["--profile", "high", "--cqm", "jvt", "--bframes", "1", "--crf", "24"],
     "scaling matrices: PPS matrix flag with every list absent (fall-back to the defaults)"),
    ("high_cavlc_cqm_jvt_128x96", src_mandelbrot, 128, 96, 6,
     ["--profile", "high", "--no-cabac", "--cqm", "jvt", "--bframes", "1", "--crf", "24"],
     "scaling matrices: PPS fall-back to the defaults, CAVLC"),
    ("high_cabac_cqmfile_128x96", src_smptebars, 128, 96, 6,
     ["--profile", "high", "--cqmfile", "@CQM@", "--bframes", "1", "--crf", "24"],
     "scaling matrices: custom PPS lists (cqm file) incl. 8x8"),
    ("high_cavlc_cqmfile_128x96", src_testsrc2, 128, 96, 6,
     ["--profile", "high", "--no-cabac", "--cqmfile", "@CQM@", "--bframes", "1", "--crf", "24"],
     "scaling matrices: custom lists, CAVLC"),
    ("high_cabac_deblock_m2_1_128x96", src_mandelbrot, 128, 96, 6,
     ["--profile", "high", "--deblock", "-2:1", "--bframes", "1", "--crf", "28"],
     "deblocking offsets alpha -2, beta 1"),
    ("high_cavlc_deblock_3_3_128x96", src_testsrc2, 128, 96, 6,
     ["--profile", "high", "--no-cabac", "--deblock", "3:3", "--bframes", "1", "--crf", "28"],
     "deblocking offsets alpha 3, beta 3"),
    ("high_cabac_fastpan_176x144", src_fastpan, 176, 144, 8,
     ["--profile", "high", "--me", "esa", "--merange", "64", "--bframes", "2", "--ref", "2", "--crf", "26"],
     "fast motion, long vectors reaching outside the picture"),
    ("high_cavlc_fastpan_176x144", src_fastpan, 176, 144, 8,
     ["--profile", "high", "--no-cabac", "--me", "esa", "--merange", "64", "--bframes", "0", "--ref", "2",
      "--crf", "26"], "fast motion, long vectors, CAVLC"),
    ("high_cabac_multi_idr_64x48", src_noise, 64, 48, 12,
     ["--profile", "high", "--keyint", "4", "--min-keyint", "1", "--bframes", "1", "--crf", "26"],
     "IDR every 4 frames with B-frames"),
    ("high_cabac_qp_range_64x48", src_noise, 64, 48, 6,
     ["--profile", "high", "--crf", "30", "--qpmin", "40", "--qpmax", "51", "--aq-mode", "1",
      "--aq-strength", "2", "--bframes", "1"], "high QPs with mb_qp_delta"),
]


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        sys.stderr.write("command failed: %s\n%s\n" % (" ".join(cmd), r.stderr.decode(errors="replace")))
        raise SystemExit(1)
    return r


# ---------------------------------------------------------------- bit level helpers

def split_annexb(data):
    """NAL units of an Annex B stream, without start codes and trailing zero bytes."""
    units = []
    starts = [m.end() for m in re.finditer(b"\x00\x00\x01", data)]
    for i, s in enumerate(starts):
        e = starts[i + 1] - 3 if i + 1 < len(starts) else len(data)
        unit = data[s:e].rstrip(b"\x00")
        units.append(unit)
    return units


def unescape(ebsp):
    out = bytearray()
    zeros = 0
    for b in ebsp:
        if zeros == 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def escape(rbsp):
    out = bytearray()
    zeros = 0
    for b in rbsp:
        if zeros == 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    if zeros:
        out.append(3)
    return bytes(out)


class BitReader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def u(self, n):
        v = 0
        for _ in range(n):
            if self.pos >= 8 * len(self.data):
                raise ValueError("read beyond the end of the RBSP")
            v = (v << 1) | ((self.data[self.pos >> 3] >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
        return (1 << zeros) - 1 + self.u(zeros)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)


class BitWriter:
    def __init__(self):
        self.bits = []

    def u(self, v, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((v >> i) & 1)

    def bytes(self):
        assert len(self.bits) % 8 == 0
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            b = 0
            for bit in self.bits[i:i + 8]:
                b = (b << 1) | bit
            out.append(b)
        return bytes(out)


HIGH_BLOCK_PROFILES = (100, 110, 122, 244, 44, 83, 86, 118, 128)


def skip_scaling_list(r, size):
    last, nxt = 8, 8
    for _ in range(size):
        if nxt != 0:
            nxt = (last + r.se() + 256) % 256
        last = last if nxt == 0 else nxt


def rewrite_sps_without_vui(rbsp):
    """Returns the SPS RBSP with vui_parameters_present_flag 0 and no VUI, and the parsed fields."""
    r = BitReader(rbsp)
    f = {}
    f["profile_idc"] = r.u(8)
    r.u(8)  # constraint flags and reserved bits
    f["level_idc"] = r.u(8)
    f["seq_parameter_set_id"] = r.ue()
    if f["profile_idc"] in HIGH_BLOCK_PROFILES:
        f["chroma_format_idc"] = r.ue()
        if f["chroma_format_idc"] == 3:
            r.u(1)
        f["bit_depth_luma_minus8"] = r.ue()
        f["bit_depth_chroma_minus8"] = r.ue()
        r.u(1)
        if r.u(1):  # seq_scaling_matrix_present_flag
            for i in range(8 if f["chroma_format_idc"] != 3 else 12):
                if r.u(1):
                    skip_scaling_list(r, 16 if i < 6 else 64)
    r.ue()  # log2_max_frame_num_minus4
    f["pic_order_cnt_type"] = r.ue()
    if f["pic_order_cnt_type"] == 0:
        r.ue()
    elif f["pic_order_cnt_type"] == 1:
        r.u(1)
        r.se()
        r.se()
        for _ in range(r.ue()):
            r.se()
    r.ue()  # max_num_ref_frames
    r.u(1)
    f["width_mbs"] = r.ue() + 1
    f["height_map_units"] = r.ue() + 1
    f["frame_mbs_only_flag"] = r.u(1)
    if not f["frame_mbs_only_flag"]:
        f["mb_adaptive_frame_field_flag"] = r.u(1)
    r.u(1)  # direct_8x8_inference_flag
    f["frame_cropping_flag"] = r.u(1)
    if f["frame_cropping_flag"]:
        for _ in range(4):
            r.ue()
    vui_pos = r.pos
    f["vui_parameters_present_flag"] = r.u(1)
    w = BitWriter()
    for i in range(vui_pos):
        w.bits.append((rbsp[i >> 3] >> (7 - (i & 7))) & 1)
    w.u(0, 1)  # vui_parameters_present_flag
    w.u(1, 1)  # rbsp_stop_one_bit
    while len(w.bits) % 8:
        w.u(0, 1)
    return w.bytes(), f


def rewrite_stream(data):
    """Rewrites every SPS without VUI; returns the new stream and the fields of the last SPS."""
    out = bytearray()
    sps = None
    for unit in split_annexb(data):
        if unit and (unit[0] & 0x1F) == 7:
            rbsp, sps = rewrite_sps_without_vui(unescape(unit[1:]))
            if sps["frame_cropping_flag"]:
                raise SystemExit("x264 wrote frame cropping: use a size in whole macroblocks")
            if sps.get("mb_adaptive_frame_field_flag"):
                raise SystemExit("x264 wrote MBAFF")
            unit = unit[:1] + escape(rbsp)
        out += b"\x00\x00\x00\x01" + unit
    return bytes(out), sps


# ---------------------------------------------------------------- ffmpeg checks and dumps

def frame_md5s(path, width, height, tmp):
    yuv = os.path.join(tmp, "dec.yuv")
    run(["ffmpeg", "-v", "error", "-y", "-threads", "1", "-strict", "1", "-i", path,
         "-f", "rawvideo", "-pix_fmt", "yuv420p", "-fps_mode", "passthrough", yuv])
    size = width * height * 3 // 2
    with open(yuv, "rb") as fh:
        data = fh.read()
    if len(data) % size:
        raise SystemExit("%s: decoded size %d is not a whole number of %dx%d frames" % (path, len(data), width, height))
    return [hashlib.md5(data[i:i + size]).hexdigest() for i in range(0, len(data), size)]


TRACE_LINE = re.compile(r"^\[trace_headers @ [0-9a-fx]+\] (\d+)\s+(\S+)\s+[01]* = (-?\d+)\s*$")
TRACE_UNIT = re.compile(r"^\[trace_headers @ [0-9a-fx]+\] ([A-Za-z][A-Za-z ]+[A-Za-z])\s*$")
BLOCKS = {"Sequence Parameter Set": "SPS", "Picture Parameter Set": "PPS", "Slice Header": "SH"}
SKIP_ELEMENTS = {"forbidden_zero_bit", "rbsp_stop_one_bit", "rbsp_alignment_zero_bit", "cabac_alignment_one_bit"}


def header_dump(path):
    """(kind, [(element, value)]) per SPS, PPS and slice NAL unit, in stream order."""
    r = run(["ffmpeg", "-hide_banner", "-nostats", "-i", path, "-c:v", "copy", "-bsf:v", "trace_headers",
             "-f", "null", "-"])
    blocks = []
    in_packets = False
    current = None
    for line in r.stderr.decode(errors="replace").splitlines():
        if "] Packet:" in line:
            in_packets = True  # what comes before is the parser's copy of the parameter sets
            current = None
            continue
        if not in_packets:
            continue
        m = TRACE_UNIT.match(line)
        if m:
            kind = BLOCKS.get(m.group(1))
            current = None
            if kind:
                current = (kind, [])
                blocks.append(current)
            continue
        m = TRACE_LINE.match(line)
        if m and current is not None and m.group(2) not in SKIP_ELEMENTS:
            current[1].append((m.group(2), int(m.group(3))))
    return blocks


def write_header_dump(path, blocks, title):
    with open(path, "w") as fh:
        fh.write("# %s: header elements per NAL unit in stream order (SPS, PPS and slice NAL units only).\n" % title)
        fh.write("# A line SPS, PPS or SH starts a unit; then one element=value line per element,\n")
        fh.write("# names as ffmpeg's trace_headers prints them.\n")
        for kind, elems in blocks:
            fh.write(kind + "\n")
            for name, value in elems:
                fh.write("%s=%d\n" % (name, value))


def summarize(blocks):
    """Facts for the index, taken from the header dump."""
    slice_types, cabac_idc, qps = set(), set(), set()
    poc_types, idrs, max_slices, slices_in_pic = set(), 0, 0, 0
    t8x8 = scaling = entropy = False
    pic_init_qp = 26
    for kind, elems in blocks:
        e = dict(elems)
        if kind == "SPS":
            poc_types.add(e.get("pic_order_cnt_type"))
            scaling |= bool(e.get("seq_scaling_matrix_present_flag"))
        elif kind == "PPS":
            entropy = bool(e["entropy_coding_mode_flag"])
            t8x8 |= bool(e.get("transform_8x8_mode_flag"))
            scaling |= bool(e.get("pic_scaling_matrix_present_flag"))
            pic_init_qp = 26 + e["pic_init_qp_minus26"]
        else:
            slice_types.add("PBIPI"[e["slice_type"] % 5])
            if "cabac_init_idc" in e:
                cabac_idc.add(e["cabac_init_idc"])
            qps.add(pic_init_qp + e["slice_qp_delta"])
            if e["nal_unit_type"] == 5 and e["first_mb_in_slice"] == 0:
                idrs += 1
            slices_in_pic = 1 if e["first_mb_in_slice"] == 0 else slices_in_pic + 1
            max_slices = max(max_slices, slices_in_pic)
    return {
        "entropy": "CABAC" if entropy else "CAVLC",
        "slice_types": "".join(t for t in "IPB" if t in slice_types),
        "poc_type": ",".join(str(p) for p in sorted(poc_types)),
        "idr": idrs,
        "slices": max_slices,
        "t8x8": int(t8x8),
        "scaling": int(scaling),
        "cabac_init_idc": ",".join(str(i) for i in sorted(cabac_idc)) or "-",
        "qp": "%d..%d" % (min(qps), max(qps)),
    }


# ---------------------------------------------------------------- main

def make_vector(entry, tmp):
    name, source, w, h, frames, opts, features = entry
    assert w % 16 == 0 and h % 16 == 0, name
    yuv = os.path.join(tmp, name + ".yuv")
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source(w, h), "-frames:v", str(frames),
         "-pix_fmt", "yuv420p", "-f", "rawvideo", yuv])
    cqm = os.path.join(tmp, "custom.cqm")
    with open(cqm, "w") as fh:
        fh.write(CQM_FILE)
    orig = os.path.join(tmp, name + ".orig.264")
    run(["x264"] + X264_ALWAYS + [a.replace("@CQM@", cqm) for a in opts] +
        ["--input-res", "%dx%d" % (w, h), "--fps", "25", "--frames", str(frames), "-o", orig, yuv])
    with open(orig, "rb") as fh:
        data, sps = rewrite_stream(fh.read())
    if sps["width_mbs"] * 16 != w or sps["height_map_units"] * 16 * (2 - sps["frame_mbs_only_flag"]) != h:
        raise SystemExit("%s: SPS size differs from %dx%d" % (name, w, h))
    out264 = os.path.join(OUT_DIR, name + ".264")
    with open(out264, "wb") as fh:
        fh.write(data)

    md5_orig = frame_md5s(orig, w, h, tmp)
    md5_new = frame_md5s(out264, w, h, tmp)
    if md5_orig != md5_new:
        raise SystemExit("%s: the rewritten stream decodes differently" % name)
    if len(md5_new) != frames:
        raise SystemExit("%s: %d frames decoded, %d encoded" % (name, len(md5_new), frames))
    with open(os.path.join(OUT_DIR, name + ".md5"), "w") as fh:
        for i, m in enumerate(md5_new):
            fh.write("%d %s\n" % (i, m))

    blocks = header_dump(out264)
    for kind, elems in blocks:
        if kind == "SPS" and dict(elems).get("vui_parameters_present_flag") != 0:
            raise SystemExit("%s: VUI still present" % name)
    write_header_dump(os.path.join(OUT_DIR, name + ".hdr"), blocks, name)
    s = summarize(blocks)
    s.update(name=name, profile=sps["profile_idc"], size="%dx%d" % (w, h), frames=len(md5_new),
             bytes=len(data), features=features, x264=" ".join(opts).replace("@CQM@", "custom.cqm"))
    print("%-38s %s %6d bytes  %s" % (name, s["entropy"], len(data), features))
    return s


INDEX_COLUMNS = ["name", "profile", "entropy", "size", "frames", "slice_types", "poc_type", "idr", "slices",
                 "t8x8", "scaling", "cabac_init_idc", "qp", "bytes", "features", "x264"]


def write_index(rows):
    with open(os.path.join(OUT_DIR, "index.tsv"), "w") as fh:
        fh.write("# Generated by scripts/make_vectors.py. Each vector: NAME.264 (SPS without VUI), NAME.md5\n")
        fh.write("# (index md5 per output frame, planar 4:2:0), NAME.hdr (header elements). Columns from the\n")
        fh.write("# header dump: slice types used, POC types, IDR pictures, most slices in a picture,\n")
        fh.write("# 8x8 transform, scaling matrices, cabac_init_idc values, slice QP range. x264 options are\n")
        fh.write("# in addition to: %s\n" % " ".join(X264_ALWAYS))
        fh.write("\t".join(INDEX_COLUMNS) + "\n")
        for row in rows:
            fh.write("\t".join(str(row[c]) for c in INDEX_COLUMNS) + "\n")


def copy_conformance(src):
    os.makedirs(CONF_DIR, exist_ok=True)
    for f in sorted(os.listdir(src)):
        if f.endswith(".264") or f.endswith(".frames.md5") or f == "expected.tsv":
            shutil.copyfile(os.path.join(src, f), os.path.join(CONF_DIR, f))
            if f.endswith(".264"):
                dump = os.path.join(CONF_DIR, f[:-4] + ".hdr")
                write_header_dump(dump, header_dump(os.path.join(CONF_DIR, f)), f[:-4])
                print("conformance", f)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", nargs="*", help="regenerate only these vectors (index keeps the others)")
    ap.add_argument("--conformance", help="directory of conformance streams to copy into the test data")
    ap.add_argument("--keep-temp", action="store_true")
    args = ap.parse_args()
    os.makedirs(OUT_DIR, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="vectors_")
    try:
        rows = [make_vector(v, tmp) for v in VECTORS if not args.only or v[0] in args.only]
        if not args.only:
            write_index(rows)
        if args.conformance:
            copy_conformance(args.conformance)
    finally:
        if args.keep_temp:
            print("temporary files in", tmp)
        else:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
