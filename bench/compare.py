#!/usr/bin/env python3
"""Side-by-side timing of velmora-frame (called from bench/compare.sh)."""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib


def run(cmd, stdout=subprocess.DEVNULL, stdin=None):
    """Runs cmd under /usr/bin/time; returns (seconds, peak KiB)."""
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=stdout, stdin=stdin,
                       stderr=subprocess.PIPE, check=False)
    elapsed = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), p.stderr.decode(errors="replace")))
    peak = int(p.stderr.decode().strip().splitlines()[-1])
    return elapsed, peak


def best(fn, repeat):
    results = [fn() for _ in range(repeat)]
    return min(r[0] for r in results), max(r[1] for r in results)


def timed(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def idat(path):
    """The concatenated IDAT data of a PNG file."""
    data = open(path, "rb").read()
    pos, out = 8, []
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            out.append(data[pos + 8:pos + 8 + length])
        pos += 12 + length
    return b"".join(out)


def convert_tool():
    for c in ("/usr/bin/convert-im6.q16", "/usr/bin/convert"):
        if os.path.exists(c):
            return c
    return shutil.which("convert")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--frame", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--sizes", default="1920x1080,6000x4000")
    ap.add_argument("--thickness", type=int, default=8)
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    magick = convert_tool()
    kinds = ["jpg", "png", "bmp"]
    rows = []
    for size in a.sizes.split(","):
        w, h = (int(v) for v in size.split("x"))
        raw_mb = w * h * 3 / 1e6
        base = os.path.join(a.work, "photo-%s" % size)
        if not os.path.exists(base + ".ppm"):
            # Photo-like content: a plasma fractal, softened, with fine grain.
            subprocess.run([magick, "-size", size, "-seed", "7", "plasma:fractal", "-depth", "8", "-blur", "0x2",
                            "-attenuate", "0.2", "+noise", "Gaussian", "-depth", "8", base + ".ppm"], check=True)
            subprocess.run([magick, base + ".ppm", "-quality", "92", base + ".jpg"], check=True)
            subprocess.run([magick, base + ".ppm", "-define", "png:compression-level=7", base + ".png"], check=True)
            subprocess.run([magick, base + ".ppm", "-type", "TrueColor", "BMP3:" + base + ".bmp"], check=True)
        for src_kind in kinds:
            src = base + "." + src_kind
            # Floor for reading the source.
            if src_kind == "jpg":
                read_floor, _ = best(lambda: run(["djpeg", "-dct", "float", "-outfile", "/dev/null", src]), a.repeat)
            elif src_kind == "png":
                stream = idat(src)
                read_floor = timed(lambda: zlib.decompress(stream), a.repeat)
            else:
                read_floor = timed(lambda: open(src, "rb").read(), a.repeat)
            for dst_kind in kinds:
                dst = os.path.join(a.work, "out-%s-%s.%s" % (size, src_kind, dst_kind))
                ours, ours_peak = best(lambda: run([a.frame, "-q", "-t", str(a.thickness), src, dst]), a.repeat)
                # Floor for writing the destination from the framed pixels.
                if dst_kind == "jpg":
                    write_floor, _ = best(lambda: run(["cjpeg", "-dct", "float", "-quality", "100", "-baseline",
                                                       "-outfile", "/dev/null", base + ".ppm"]), a.repeat)
                elif dst_kind == "png":
                    filtered = zlib.decompress(idat(dst))
                    write_floor = timed(lambda: zlib.compressobj(7, zlib.DEFLATED, 15, 8).compress(filtered), a.repeat)
                else:
                    payload = open(dst, "rb").read()
                    sink = os.path.join(a.work, "sink.bin")
                    write_floor = timed(lambda: open(sink, "wb").write(payload), a.repeat)
                floor = read_floor + write_floor
                im = im_peak = None
                if magick:
                    im_dst = os.path.join(a.work, "im-%s-%s.%s" % (size, src_kind, dst_kind))
                    im, im_peak = best(lambda: run([magick, src, "-raise", str(a.thickness), "-quality", "100", im_dst]),
                                       a.repeat)
                rows.append((size, src_kind, dst_kind, ours, im, floor, ours_peak / 1024, im_peak / 1024 if im_peak else None,
                             raw_mb))
    print("| size | pair | ours s | ImageMagick s | ours/IM | floor s | ours/floor | ours peak MB | IM peak MB | raw MB |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for size, s, d, ours, im, floor, peak, im_peak, raw in rows:
        print("| %s | %s→%s | %.3f | %s | %s | %.3f | %.2f | %.0f | %s | %.0f |" % (
            size, s, d, ours, "%.3f" % im if im else "-", "%.2f" % (ours / im) if im else "-", floor, ours / floor,
            peak, "%.0f" % im_peak if im_peak else "-", raw))


if __name__ == "__main__":
    main()
