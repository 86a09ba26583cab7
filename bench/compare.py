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


CPU = {}  # command's first two words -> the least CPU seconds (user + system) seen


def run(cmd, stdout=subprocess.DEVNULL, stdin=None):
    """Runs cmd under /usr/bin/time; returns (seconds, peak KiB). Keeps its CPU time in CPU."""
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M %U %S"] + cmd, stdout=stdout, stdin=stdin,
                       stderr=subprocess.PIPE, check=False)
    elapsed = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), p.stderr.decode(errors="replace")))
    peak, user, system = p.stderr.decode().strip().splitlines()[-1].split()
    key = tuple(cmd)
    CPU[key] = min(CPU.get(key, 1e9), float(user) + float(system))
    return elapsed, int(peak)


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


def make_large_ppm(path, w, h):
    """A photo-like PPM of any size without holding it: gradients, grain."""
    import random
    rnd = random.Random(7)
    grain = bytes(rnd.randrange(0, 12) for _ in range(3 * w + 4096))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        xs = bytes((x * 255 // max(w - 1, 1)) for x in range(w))
        for y in range(h):
            v = y * 255 // max(h - 1, 1)
            row = bytearray(3 * w)
            row[0::3] = xs
            row[1::3] = bytes([v]) * w
            row[2::3] = xs[::-1]
            off = (y * 131) % 4096
            g = grain[off:off + 3 * w]
            row = bytes(min(255, a + b) for a, b in zip(row, g)) if y % 64 == 0 else bytes(row)
            f.write(row)


def convert_tool():
    for c in ("/usr/bin/convert-im6.q16", "/usr/bin/convert"):
        if os.path.exists(c):
            return c
    return shutil.which("convert")


def compare_formats(a):
    """HEIC, AVIF, WebP and TIFF sources into JPEG, WebP and TIFF destinations:
    ours (framing) against `vips copy` (decoding and encoding only, no frame)
    and ImageMagick (-raise), each with the same quality and compression; HEIC
    and AVIF into JPEG also against libheif's own `heif-convert`."""
    os.makedirs(a.work, exist_ok=True)
    magick = None if a.no_magick else convert_tool()
    vips = shutil.which("vips")
    heif_convert = shutil.which("heif-convert")
    rows = []
    for size in a.sizes.split(","):
        w, h = (int(v) for v in size.split("x"))
        base = os.path.join(a.work, "photo-%s" % size)
        if not os.path.exists(base + ".ppm"):
            subprocess.run([convert_tool(), "-size", size, "-seed", "7", "plasma:fractal", "-depth", "8", "-blur", "0x2",
                            "-attenuate", "0.2", "+noise", "Gaussian", "-depth", "8", base + ".ppm"], check=True)
        if not os.path.exists(base + ".jpg"):
            subprocess.run(["cjpeg", "-quality", "92", "-outfile", base + ".jpg", base + ".ppm"], check=True)
        makers = {
            "heic": ["heif-enc", "-q", "90", base + ".jpg", "-o", base + ".heic"],
            "avif": ["avifenc", "-s", "8", "--min", "8", "--max", "16", base + ".jpg", base + ".avif"],
            "webp": ["cwebp", "-quiet", "-q", "90", base + ".ppm", "-o", base + ".webp"],
            "tif": ["vips", "copy", base + ".ppm", base + ".tif[compression=deflate,predictor=horizontal]"],
        }
        for kind, cmd in makers.items():
            if not os.path.exists(base + "." + kind):
                subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        for src_kind in makers:
            src = base + "." + src_kind
            for dst_kind in ("jpg", "webp", "tif"):
                if a.pairs and "%s-%s" % (src_kind, dst_kind) not in a.pairs.split(","):
                    continue
                dst = os.path.join(a.work, "out-%s-%s.%s" % (size, src_kind, dst_kind))
                ours_cmd = [a.frame, "-q", "-t", str(a.thickness), src, dst] + (["-Q", "90"] if dst_kind == "webp" else [])
                ours, ours_peak = best(lambda: run(ours_cmd), a.repeat)
                options = {"jpg": "[Q=100]", "webp": "[Q=90]", "tif": "[compression=deflate,predictor=horizontal]"}[dst_kind]
                v = v_peak = None
                if vips:
                    v_dst = os.path.join(a.work, "vips-%s-%s.%s" % (size, src_kind, dst_kind))
                    v, v_peak = best(lambda: run([vips, "copy", src, v_dst + options]), a.repeat)
                im = im_peak = None
                if magick:
                    im_dst = os.path.join(a.work, "im-%s-%s.%s" % (size, src_kind, dst_kind))
                    extra = ["-define", "tiff:predictor=2", "-compress", "zip"] if dst_kind == "tif" else []
                    im, im_peak = best(lambda: run([magick, src, "-raise", str(a.thickness), "-quality",
                                                    "90" if dst_kind == "webp" else "100"] + extra + [im_dst]), a.repeat)
                hc = hc_peak = None
                if heif_convert and src_kind in ("heic", "avif") and dst_kind == "jpg":
                    hc_dst = os.path.join(a.work, "hc-%s-%s.jpg" % (size, src_kind))
                    hc, hc_peak = best(lambda: run([heif_convert, "-q", "100", src, hc_dst]), a.repeat)
                rows.append((size, src_kind, dst_kind, ours, ours_peak / 1024, v, v_peak, im, im_peak, hc, hc_peak))
                sys.stdout.flush()
    with_hc = any(r[9] is not None for r in rows)
    print("| size | pair | ours s | vips copy s | ours/vips | ImageMagick s | ours/IM | ours peak MB | vips peak MB | IM peak MB |"
          + (" heif-convert s | ours/heif-convert | heif-convert peak MB |" if with_hc else ""))
    print("|---|---|---|---|---|---|---|---|---|---|" + ("---|---|---|" if with_hc else ""))
    f = lambda x, fmt: fmt % x if x is not None else "-"
    for size, s_, d, ours, peak, v, v_peak, im, im_peak, hc, hc_peak in rows:
        print("| %s | %s→%s | %.3f | %s | %s | %s | %s | %.0f | %s | %s |" % (
            size, s_, d, ours, f(v, "%.3f"), f(ours / v if v else None, "%.2f"), f(im, "%.3f"),
            f(ours / im if im else None, "%.2f"), peak, f(v_peak / 1024 if v_peak else None, "%.0f"),
            f(im_peak / 1024 if im_peak else None, "%.0f"))
              + (" %s | %s | %s |" % (f(hc, "%.3f"), f(ours / hc if hc else None, "%.2f"),
                                      f(hc_peak / 1024 if hc_peak else None, "%.0f")) if with_hc else ""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--frame", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--sizes", default="1920x1080,6000x4000")
    ap.add_argument("--thickness", type=int, default=8)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--no-magick", action="store_true", help="skip ImageMagick (slow on large pictures)")
    ap.add_argument("--no-vips", action="store_true", help="skip libvips' `vips copy`")
    ap.add_argument("--pairs", default="", help="only these pairs, e.g. jpg-jpg,png-png")
    ap.add_argument("--formats", action="store_true",
                    help="the kinds besides JPG, PNG and BMP (HEIC, AVIF, WebP, TIFF) against vips copy and ImageMagick")
    a = ap.parse_args()
    if a.formats:
        return compare_formats(a)
    os.makedirs(a.work, exist_ok=True)
    magick = convert_tool()
    compare_magick = magick and not a.no_magick
    # libvips (Debian libvips-tools) when installed: `vips copy` at its own
    # defaults, the fastest general tool a user would pick.
    vips = None if a.no_vips else shutil.which("vips")
    pairs = set(a.pairs.split(",")) if a.pairs else None
    kinds = ["jpg", "png", "bmp"]
    rows = []
    for size in a.sizes.split(","):
        w, h = (int(v) for v in size.split("x"))
        raw_mb = w * h * 3 / 1e6
        base = os.path.join(a.work, "photo-%s" % size)
        if not os.path.exists(base + ".ppm"):
            if w * h <= 30_000_000:
                # Photo-like content: a plasma fractal, softened, with fine grain.
                subprocess.run([magick, "-size", size, "-seed", "7", "plasma:fractal", "-depth", "8", "-blur", "0x2",
                                "-attenuate", "0.2", "+noise", "Gaussian", "-depth", "8", base + ".ppm"], check=True)
            else:
                # Beyond what ImageMagick makes in reasonable memory: smooth
                # gradients with grain, written row by row.
                make_large_ppm(base + ".ppm", w, h)
            subprocess.run(["cjpeg", "-quality", "92", "-outfile", base + ".jpg", base + ".ppm"], check=True)
        # The PNG and BMP sources are framed copies of the JPEG, made by the
        # program itself when a pair needs them (no other tool at hand writes
        # a 600-megapixel PNG in reasonable memory).
        for kind in ("png", "bmp"):
            wanted = not pairs or any(p.startswith(kind + "-") for p in pairs)
            if wanted and not os.path.exists(base + "." + kind) and (kind != "bmp" or w * h * 3 < 4_000_000_000):
                subprocess.run([a.frame, "-q", "-t", "1", base + ".jpg", base + "." + kind], check=True)
        for src_kind in kinds:
            src = base + "." + src_kind
            if not os.path.exists(src) or (pairs and not any(p.startswith(src_kind + "-") for p in pairs)):
                continue
            # Floor for reading the source.
            if src_kind == "jpg":
                read_floor, _ = best(lambda: run(["djpeg", "-dct", "float", "-outfile", "/dev/null", src]), a.repeat)
            elif src_kind == "png":
                stream = idat(src)
                read_floor = timed(lambda: zlib.decompress(stream), a.repeat)
            else:
                read_floor = timed(lambda: open(src, "rb").read(), a.repeat)
            for dst_kind in kinds:
                if pairs and "%s-%s" % (src_kind, dst_kind) not in pairs:
                    continue
                if dst_kind == "bmp" and w * h * 3 >= 4_000_000_000:
                    continue  # beyond any BMP file
                dst = os.path.join(a.work, "out-%s-%s.%s" % (size, src_kind, dst_kind))
                ours_cmd = [a.frame, "-q", "-t", str(a.thickness), src, dst]
                ours, ours_peak = best(lambda: run(ours_cmd), a.repeat)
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
                # The targets: JPEG destinations against decoding plus
                # encoding with the library's tools one after the other, PNG
                # destinations against the deflate alone (decoding runs
                # beside it), BMP to BMP against reading plus writing.
                target = floor if dst_kind != "png" else write_floor
                im = im_peak = None
                if compare_magick:
                    im_dst = os.path.join(a.work, "im-%s-%s.%s" % (size, src_kind, dst_kind))
                    im, im_peak = best(lambda: run([magick, src, "-raise", str(a.thickness), "-quality", "100", im_dst]),
                                       a.repeat)
                vt = vcpu = None
                if vips:
                    vips_dst = os.path.join(a.work, "vips-%s-%s.%s" % (size, src_kind, dst_kind))
                    # In turns with ours, so that a burst of load elsewhere
                    # hits both alike; best of the repeats.
                    vips_cmd = [vips, "copy", src, vips_dst]
                    vt, _ = best(lambda: run(vips_cmd), a.repeat)
                    vcpu = CPU[tuple(vips_cmd)]
                    ours2, _ = best(lambda: run(ours_cmd), a.repeat)
                    ours = min(ours, ours2)
                ours_cpu = CPU[tuple(ours_cmd)]
                rows.append((size, src_kind, dst_kind, ours, im, floor, target, ours_peak / 1024,
                             im_peak / 1024 if im_peak else None, raw_mb, vt, ours_cpu, vcpu))
                sys.stdout.flush()
    print("| size | pair | ours s | ImageMagick s | ours/IM | vips copy s | ours/vips | decode+encode s | ours/(decode+encode) | target s | ours/target | ours CPU s | vips CPU s | ours peak MB | IM peak MB | raw MB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for size, s, d, ours, im, floor, target, peak, im_peak, raw, vt, ours_cpu, vcpu in rows:
        print("| %s | %s→%s | %.3f | %s | %s | %s | %s | %.3f | %.2f | %.3f | %.2f | %.2f | %s | %.0f | %s | %.0f |" % (
            size, s, d, ours, "%.3f" % im if im else "-", "%.2f" % (ours / im) if im else "-",
            "%.3f" % vt if vt else "-", "%.2f" % (ours / vt) if vt else "-", floor, ours / floor,
            target, ours / target, ours_cpu, "%.2f" % vcpu if vcpu else "-", peak,
            "%.0f" % im_peak if im_peak else "-", raw))


if __name__ == "__main__":
    main()
