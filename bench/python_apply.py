#!/usr/bin/env python3
"""`import trellion` measured: apply() on a 3840x2160 frame at 1 and all threads, beside
`trellion render` of the same frame from an uncompressed file, and the cost of one call on a
64x64 array (the target: under 0.1 ms) and on a single pixel (the call alone).

Usage: python3 bench/python_apply.py [--build-dir DIR] [--runs N] [--threads N] [--frame RAW]

Run it with the interpreter the module was built for (Debian's python3, whose NumPy and
OpenImageIO modules come from its packages). RAW is bench_make_frames' frame4k.rgba (3840x2160
RGBA, 8 bits); without it the frame is made here from a seeded pattern. Prints Markdown; every
figure is the median of several runs."""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 3840, 2160
TARGET_CALL_MS = 0.1


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def median_time(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def per_call(fn, calls, runs):
    return median_time(lambda: [fn() for _ in range(calls)], runs) / calls


def load_frame(np, path):
    if path:
        return np.fromfile(path, dtype=np.uint8).reshape(HEIGHT, WIDTH, 4)
    rng = np.random.default_rng(4)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    frame = np.stack([x * 255 // WIDTH, y * 255 // HEIGHT, (x + y) % 256, np.full_like(x, 255)], axis=2)
    return (frame + rng.integers(0, 16, size=frame.shape)).clip(0, 255).astype(np.uint8)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--frame", default="", help="frame4k.rgba of bench_make_frames")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    sys.path.insert(0, os.path.join(build, "python"))
    try:
        import numpy as np
        import trellion
        import OpenImageIO as oiio
    except ImportError as e:
        sys.exit("python_apply: %s (build the module and run with its interpreter: %s)" % (e, sys.executable))
    exe = os.path.join(build, "bin", "trellion")
    load = os.getloadavg()[0]
    frame = load_frame(np, args.frame)
    cores = args.threads

    log("apply on the 4K frame")
    applied = {t: median_time(lambda t=t: trellion.apply(frame, threads=t), args.runs) for t in (1, cores)}
    out = np.empty_like(frame)
    applied_out = median_time(lambda: trellion.apply(frame, out=out, threads=cores), args.runs)

    log("trellion render of the same frame")
    with tempfile.TemporaryDirectory(dir=build) as tmp:
        source = os.path.join(tmp, "frame4k.tif")
        header = oiio.ImageSpec(WIDTH, HEIGHT, 4, oiio.UINT8)
        header.attribute("compression", "none")
        header.attribute("oiio:UnassociatedAlpha", 1)
        writer = oiio.ImageOutput.create(source)
        writer.open(source, header)
        writer.write_image(frame)
        writer.close()
        rendered = {}
        for t in (1, cores):
            cmd = [exe, "render", "-q", "--overwrite", "--threads", str(t), "--compression", "none", source,
                   os.path.join(tmp, "out.tif")]
            rendered[t] = median_time(lambda cmd=cmd: subprocess.run(cmd, check=True), args.runs)

    log("one call")
    small = frame[:64, :64].copy()
    pixel = frame[:1, :1].copy()
    call64 = per_call(lambda: trellion.apply(small), 2000, args.runs)
    call64_1 = per_call(lambda: trellion.apply(small, threads=1), 2000, args.runs)
    call1 = per_call(lambda: trellion.apply(pixel), 20000, args.runs)
    call1_kw = per_call(lambda: trellion.apply(pixel, x_process_type="E6C41", dodge=120), 20000, args.runs)

    print("### `import trellion`\n")
    print("Measured by `bench/python_apply.py` on %d threads, load average %.1f at the start; medians of %d runs.\n"
          % (cores, load, args.runs))
    print("| 3840x2160 RGBA, 8 bits | 1 thread | %d threads |" % cores)
    print("|---|---:|---:|")
    print("| `trellion.apply(frame)` | %.3f s | %.3f s |" % (applied[1], applied[cores]))
    print("| `trellion.apply(frame, out=...)` | | %.3f s |" % applied_out)
    print("| `trellion render` of an uncompressed TIFF | %.3f s | %.3f s |" % (rendered[1], rendered[cores]))
    print()
    print("| one call | ms | target |")
    print("|---|---:|---|")
    met = "met" if call64 * 1e3 < TARGET_CALL_MS else "NOT met"
    print("| `apply` on 64x64 RGBA, every core | %.4f | under %.1f ms: %s |" % (call64 * 1e3, TARGET_CALL_MS, met))
    print("| `apply` on 64x64 RGBA, 1 thread | %.4f | |" % (call64_1 * 1e3))
    print("| `apply` on 1 pixel (the call alone) | %.4f | |" % (call1 * 1e3))
    print("| `apply` on 1 pixel with two keywords | %.4f | |" % (call1_kw * 1e3))


if __name__ == "__main__":
    main()
