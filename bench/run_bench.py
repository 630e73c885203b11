#!/usr/bin/env python3
"""Decoding speed and memory of Ravelin against ffmpeg's single-threaded decoder.

  bench/run_bench.py [--runs N] [--ravelin build/Ravelin] [--only NAME] [--regenerate]
  bench/run_bench.py --scalable [--runs N] [--ravelin build/Ravelin] [--scalgen build/tests/test_scalgen]

Makes the benchmark streams once (x264 from a detailed moving synthetic source, SPS
rewritten without VUI like the test vectors; cached in bench/streams/), then decodes each
stream with both decoders in interleaved runs and prints, per decoder, the median wall
time, frames per second and peak resident memory, the time and memory ratios, and whether
both wrote identical pictures. Needs python3, x264 and ffmpeg; timing is of whole processes.

--scalable times Ravelin alone on two-layer streams against a plain stream of the top layer's size
and frame count: a dyadic layer (twice the base's size) and a quality layer (the base's size), each
written over an x264 base by the test writer (test_scalgen's disabled WriteBenchmarkStream, so the
test build must exist) and cached in bench/streams/ like the plain streams. It also prints the ratio
against a plain stream of the same size at about the scalable streams' bit rate.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
sys.path.insert(0, os.path.join(REPO, "scripts"))
from make_vectors import rewrite_stream  # noqa: E402

X264_COMMON = ["--preset", "medium", "--weightp", "0", "--no-weightb", "--threads", "1",
               "--quiet", "--no-progress", "--fps", "30"]

# name, width, height, frames, x264 options
STREAMS = [
    ("high_cabac_720p", 1280, 720, 60, ["--profile", "high"]),
    ("high_cabac_1088p", 1920, 1088, 30, ["--profile", "high"]),
    ("main_cavlc_720p", 1280, 720, 60, ["--profile", "main", "--no-cabac"]),
    # long enough that the steady state of P and B pictures outweighs the intra start
    ("high_cabac_1088p_long", 1920, 1088, 300, ["--profile", "high", "--b-pyramid", "normal"]),
    # a master's bit rate: entropy decoding dominates
    ("high_qp14_1088p", 1920, 1088, 60, ["--profile", "high", "--qp", "14"]),
]

# Bases of the scalable streams, as the test writer takes them: no direct prediction (what the
# layer's syntax reads of the base is then known from the base's parse alone), no 8x8 transform.
SCAL_X264 = ["--profile", "main", "--bframes", "2", "--b-adapt", "0", "--direct", "none", "--no-8x8dct"]
SCAL_FRAMES = 60
# name, base (made like STREAMS), kind of layer, plain stream of the top layer's size, target ratio
SCAL_BASES = [
    ("scal_base_640x368", 640, 368, SCAL_FRAMES, SCAL_X264),
    ("scal_base_1280x736", 1280, 736, SCAL_FRAMES, SCAL_X264),
    # The top size again at about the scalable streams' bit rate (their layers carry ~5x the bits of
    # the plain stream above), for a comparison at equal bits; no target.
    ("scal_rate_1280x736", 1280, 736, SCAL_FRAMES, SCAL_X264 + ["--bitrate", "6300"]),
]
SCAL_RATE_PLAIN = "scal_rate_1280x736"
SCALABLE = [
    ("scal_dyadic_1280x736", "scal_base_640x368", "dyadic", "scal_base_1280x736", 1280, 736, 1.3),
    ("scal_quality_1280x736", "scal_base_1280x736", "quality", "scal_base_1280x736", 1280, 736, 1.2),
]


def source(w, h):
    """A pan over a pattern twice the picture size with fine moving grain: detail everywhere,
    motion in every block."""
    return ("testsrc2=size=%dx%d:rate=30,crop=%d:%d:x='mod(n*11,%d)':y='mod(n*5,%d)',"
            "noise=alls=6:allf=t" % (2 * w, 2 * h, w, h, w, h))


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise SystemExit("command failed: %s\n%s" % (" ".join(cmd), r.stderr.decode(errors="replace")[-2000:]))


def make_stream(name, w, h, frames, opts, path):
    print("making %s (%dx%d, %d frames) ..." % (name, w, h, frames), flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        yuv = os.path.join(tmp, "src.yuv")
        raw = os.path.join(tmp, "x264.264")
        run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", source(w, h), "-frames:v", str(frames),
             "-pix_fmt", "yuv420p", "-f", "rawvideo", yuv])
        run(["x264"] + X264_COMMON + opts + ["--input-res", "%dx%d" % (w, h), "--frames", str(frames), "-o", raw, yuv])
        with open(raw, "rb") as fh:
            data, sps = rewrite_stream(fh.read())
    if sps["width_mbs"] * 16 != w or sps["height_map_units"] * 16 != h:
        raise SystemExit("%s: SPS size differs from %dx%d" % (name, w, h))
    with open(path + ".part", "wb") as fh:
        fh.write(data)
    os.replace(path + ".part", path)


def make_scalable(name, base, kind, scalgen, path):
    print("making %s (%s layer over %s) ..." % (name, kind, base), flush=True)
    env = dict(os.environ, RV_BENCH_BASE=base, RV_BENCH_OUT=path + ".part", RV_BENCH_KIND=kind)
    r = subprocess.run([scalgen, "--gtest_also_run_disabled_tests", "--gtest_filter=*WriteBenchmarkStream"],
                       env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0 or not os.path.exists(path + ".part"):
        raise SystemExit("writing %s failed:\n%s" % (name, r.stdout.decode(errors="replace")[-2000:]))
    os.replace(path + ".part", path)


def timed_usage(cmd):
    """Wall time, user time, peak resident memory (MiB), exit code and output of one process.
    Spawned without a fork of this interpreter, whose own peak (it reads whole streams when making
    them) would otherwise be inherited by the child's count."""
    with tempfile.TemporaryFile() as log:
        actions = [(os.POSIX_SPAWN_DUP2, log.fileno(), 1), (os.POSIX_SPAWN_DUP2, log.fileno(), 2)]
        start = time.perf_counter()
        pid = os.posix_spawnp(cmd[0], cmd, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
        log.seek(0)
        out = log.read()
    return (wall, usage.ru_utime, usage.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(status),
            out.decode(errors="replace"))


def timed(cmd):
    """Wall time, peak resident memory (MiB), exit code and output tail of one process."""
    wall, _, rss, code, out = timed_usage(cmd)
    return wall, rss, code, out


def clock_hz():
    """Nominal clock of this machine's processor, from /proc/cpuinfo (0 where unknown)."""
    try:
        with open("/proc/cpuinfo") as fh:
            for line in fh:
                if line.startswith("cpu MHz"):
                    return float(line.split(":")[1]) * 1e6
    except OSError:
        pass
    return 0.0


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as fh:
        for block in iter(lambda: fh.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest(), os.path.getsize(path)


def bench_stream(name, w, h, frames, stream, ravelin, runs, out_dir):
    ours = os.path.join(out_dir, name + ".ravelin.yuv")
    theirs = os.path.join(out_dir, name + ".ffmpeg.yuv")
    commands = {
        "ffmpeg": ["ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", "1", "-strict", "1", "-i", stream,
                   "-f", "rawvideo", "-pix_fmt", "yuv420p", "-fps_mode", "passthrough", theirs],
        "Ravelin": [ravelin, stream, ours],
    }
    times = {"ffmpeg": [], "Ravelin": []}
    memory = {"ffmpeg": 0.0, "Ravelin": 0.0}
    failed = {}
    frame_bytes = w * h * 3 // 2
    for path in (ours, theirs):
        if os.path.exists(path):
            os.remove(path)
    for i in range(runs):
        order = ["ffmpeg", "Ravelin"] if i % 2 == 0 else ["Ravelin", "ffmpeg"]
        for who in order:
            if who in failed:
                continue
            wall, rss, code, out = timed(commands[who])
            if code != 0:
                failed[who] = ("exit code %d" % code, out)
                continue
            path = ours if who == "Ravelin" else theirs
            written = os.path.getsize(path) if os.path.exists(path) else 0
            if written != frames * frame_bytes:
                failed[who] = ("%d of %d frames written" % (written // frame_bytes, frames), out)
                continue
            times[who].append(wall)
            memory[who] = max(memory[who], rss)

    bits = 8 * os.path.getsize(stream)
    print("\n%s: %dx%d, %d frames, %d bytes (%.1f Mbit/s at 30 fps)"
          % (name, w, h, frames, bits // 8, bits * 30.0 / frames / 1e6))
    for who in ("ffmpeg", "Ravelin"):
        if who in failed:
            why, out = failed[who]
            tail = "\n".join("    " + line for line in out.strip().splitlines()[-5:])
            print("  %-8s FAILED: %s%s" % (who, why, ("\n" + tail) if tail else ""))
            continue
        med = statistics.median(times[who])
        # Cycles from wall time at the nominal clock (no cycle counter on every machine).
        cycles_mb = med * clock_hz() / (frames * (w // 16) * (h // 16))
        print("  %-8s median %8.3f s  %7.1f fps  %6.1f Mbit/s  %6.0f cycles/MB  peak %7.1f MiB  (runs: %s)"
              % (who, med, frames / med, bits / med / 1e6, cycles_mb, memory[who],
                 " ".join("%.3f" % t for t in times[who])))
    if failed:
        return
    ratio_t = statistics.median(times["Ravelin"]) / statistics.median(times["ffmpeg"])
    ratio_m = memory["Ravelin"] / memory["ffmpeg"] if memory["ffmpeg"] else float("nan")
    print("  ratio    time %.2fx  memory %.2fx  (Ravelin / ffmpeg)" % (ratio_t, ratio_m))
    d_ours, n_ours = digest(ours)
    d_theirs, n_theirs = digest(theirs)
    print("  outputs  %s" % ("identical" if d_ours == d_theirs and n_ours == n_theirs else
                             "DIFFER (Ravelin %d bytes, ffmpeg %d bytes)" % (n_ours, n_theirs)))


def bench_scalable(name, plain, w, h, frames, target, stream_dir, ravelin, runs, out_dir):
    """Ravelin on the scalable stream, on the plain stream of its top layer's size and on the plain
    stream at the scalable stream's bit rate, interleaved; user times (steadier than wall time on a
    shared machine) and their ratios."""
    order = [name, plain, SCAL_RATE_PLAIN]
    paths = {s: os.path.join(stream_dir, s + ".264") for s in order}
    users = {s: [] for s in order}
    walls = {s: [] for s in order}
    digests = {}
    frame_bytes = w * h * 3 // 2
    for i in range(runs):
        for which in (order if i % 2 == 0 else order[::-1]):
            out = os.path.join(out_dir, which + ".ravelin.yuv")
            wall, user, _, code, log = timed_usage([ravelin, paths[which], out])
            written = os.path.getsize(out) if os.path.exists(out) else 0
            if code != 0 or written != frames * frame_bytes:
                tail = "\n".join("    " + line for line in log.strip().splitlines()[-5:])
                raise SystemExit("%s: exit code %d, %d of %d frames written\n%s"
                                 % (which, code, written // frame_bytes, frames, tail))
            users[which].append(user)
            walls[which].append(wall)
            digests[which] = digest(out)[0]
    print("\n%s: %dx%d, %d frames, %d bytes (plain: %s, %d bytes; at its bit rate: %s, %d bytes)"
          % (name, w, h, frames, os.path.getsize(paths[name]), plain, os.path.getsize(paths[plain]),
             SCAL_RATE_PLAIN, os.path.getsize(paths[SCAL_RATE_PLAIN])))
    for which in order:
        print("  %-22s user median %7.3f s  wall median %7.3f s  (user: %s)  output sha256 %s"
              % (which, statistics.median(users[which]), statistics.median(walls[which]),
                 " ".join("%.3f" % t for t in users[which]), digests[which][:16]))
    ratio = statistics.median(users[name]) / statistics.median(users[plain])
    print("  ratio    user time %.2fx the plain stream (target <= %.1fx: %s)"
          % (ratio, target, "met" if ratio <= target else "NOT MET"))
    print("           user time %.2fx the plain stream at the same bit rate"
          % (statistics.median(users[name]) / statistics.median(users[SCAL_RATE_PLAIN])))


def run_scalable(args, stream_dir):
    for name, w, h, frames, opts in SCAL_BASES:
        path = os.path.join(stream_dir, name + ".264")
        if args.regenerate or not os.path.exists(path):
            make_stream(name, w, h, frames, opts, path)
    for name, base, kind, _, _, _, _ in SCALABLE:
        path = os.path.join(stream_dir, name + ".264")
        if args.regenerate or not os.path.exists(path):
            # The writer is needed only for streams not made yet.
            if not os.access(args.scalgen, os.X_OK):
                raise SystemExit("%s not found: build the test_scalgen target first" % args.scalgen)
            make_scalable(name, os.path.join(stream_dir, base + ".264"), kind, args.scalgen, path)
    print("Ravelin: %s; %d interleaved runs per stream" % (args.ravelin, args.runs))
    for name, _, _, plain, w, h, target in SCALABLE:
        bench_scalable(name, plain, w, h, SCAL_FRAMES, target, stream_dir, args.ravelin, args.runs, args.out_dir)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5, help="timed runs per decoder and stream (default 5)")
    ap.add_argument("--ravelin", default=os.path.join(REPO, "build", "Ravelin"), help="decoder binary")
    ap.add_argument("--only", action="append", help="benchmark only this stream (repeatable)")
    ap.add_argument("--regenerate", action="store_true", help="make the streams again")
    ap.add_argument("--scalable", action="store_true",
                    help="time the scalable streams against a plain stream of their size instead")
    ap.add_argument("--scalgen", default=os.path.join(REPO, "build", "tests", "test_scalgen"),
                    help="test binary that writes the scalable streams (with --scalable)")
    ap.add_argument("--out-dir", default=os.path.join(BENCH, "out"), help="decoded pictures (default bench/out)")
    args = ap.parse_args()
    for tool in ("x264", "ffmpeg"):
        if shutil.which(tool) is None:
            raise SystemExit("%s not found" % tool)
    if not os.access(args.ravelin, os.X_OK):
        raise SystemExit("%s not found: build it first (see README)" % args.ravelin)

    stream_dir = os.path.join(BENCH, "streams")
    os.makedirs(stream_dir, exist_ok=True)
    os.makedirs(args.out_dir, exist_ok=True)
    if args.scalable:
        run_scalable(args, stream_dir)
        return
    selected = [s for s in STREAMS if not args.only or s[0] in args.only]
    if not selected:
        raise SystemExit("no such stream; choose from: %s" % ", ".join(s[0] for s in STREAMS))
    for name, w, h, frames, opts in selected:
        path = os.path.join(stream_dir, name + ".264")
        if args.regenerate or not os.path.exists(path):
            make_stream(name, w, h, frames, opts, path)
    print("Ravelin: %s; %d interleaved runs per decoder" % (args.ravelin, args.runs))
    for name, w, h, frames, _ in selected:
        bench_stream(name, w, h, frames, os.path.join(stream_dir, name + ".264"), args.ravelin, args.runs,
                     args.out_dir)


if __name__ == "__main__":
    main()
