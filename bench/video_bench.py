#!/usr/bin/env python3
"""Clips end to end: `trellion render clip.mp4 out.mp4` against FFmpeg applying a comparable
chain to the same clip, measured side by side in one run, for a 1080p and a 4K clip.

Usage: bench/video_bench.py [--bin-dir DIR] [--runs N] [--work DIR]

Both sides decode the same H.264 clip (8-bit 4:2:0, AAC sound), filter every frame, and encode
with the same encoder and settings (libx264, CRF 18, preset medium, 4:2:0, sound copied). The
figure is frames per second of wall time, start-up included, the median of several runs. A
third column, FFmpeg decoding and encoding with no filter, shows how much of the time is the
codec's. Prints a Markdown table.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHAIN = "vignette=angle=PI/4,curves=preset=cross_process,eq=contrast=1.2"
ENCODE = ["-c:v", "libx264", "-crf", "18", "-preset", "medium", "-pix_fmt", "yuv420p", "-c:a", "copy"]
# The frei0r module with the plug-in's default look; FFmpeg hands it RGBA frames.
FREI0R = "format=rgba,frei0r=filter_name=trellion:filter_params=170|100|129|0|Type1|0|1|255|Type2|Normal"
CLIPS = [("1080p", 1920, 1080, 48), ("4K", 3840, 2160, 24)]


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def make_clip(path, width, height, frames):
    if os.path.exists(path):
        return
    log("making", path)
    seconds = frames / 24.0
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=24" % (width, height),
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                    "-t", "%.4f" % seconds, "-c:v", "libx264", "-crf", "18", "-preset", "veryfast",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", path], check=True)


def timed(cmd, runs, env=None):
    times = []
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, env=env)
        times.append(time.monotonic() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin-dir", default=os.path.join(ROOT, "build", "bin"),
                        help="folder of the built trellion and Trellion.so")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default=None, help="folder for the clips (default: a temporary one)")
    args = parser.parse_args()
    trellion = os.path.join(args.bin_dir, "trellion")
    if not os.access(trellion, os.X_OK):
        sys.exit("no trellion in %s: build it first (cmake --build build --target trellion trellion_effect)"
                 % args.bin_dir)

    with tempfile.TemporaryDirectory() as scratch:
        work = args.work or scratch
        os.makedirs(work, exist_ok=True)
        rows = []
        for name, width, height, frames in CLIPS:
            clip = os.path.join(work, "clip-%s.mp4" % name)
            make_clip(clip, width, height, frames)
            out = os.path.join(scratch, "out-%s.mp4" % name)
            log("timing", name)
            t_trellion = timed([trellion, "render", clip, out, "-y", "-q", "--crf", "18"], args.runs)
            t_ffmpeg = timed(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-vf", CHAIN, *ENCODE, out],
                             args.runs)
            frei0r_env = dict(os.environ, FREI0R_PATH=os.path.join(os.path.dirname(args.bin_dir), "frei0r-1"),
                              TRELLION_FREI0R_THREADS=str(os.cpu_count()))
            t_frei0r = timed(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-vf", FREI0R, *ENCODE, out],
                             args.runs, frei0r_env)
            t_codec = timed(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, *ENCODE, out], args.runs)
            rows.append((name, width, height, frames, frames / t_trellion, frames / t_ffmpeg, frames / t_frei0r, frames / t_codec))

    print("| clip, H.264 to H.264 (CRF 18, medium), sound copied | frames | trellion fps | FFmpeg + chain fps "
          "| fps ratio trellion / FFmpeg (above 1: trellion faster) | FFmpeg + frei0r trellion.so fps "
          "| FFmpeg, no filter fps |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, width, height, frames, fps_t, fps_f, fps_r, fps_c in rows:
        print("| %s %dx%d | %d | %.1f | %.1f | %.2f | %.1f | %.1f |"
              % (name, width, height, frames, fps_t, fps_f, fps_t / fps_f, fps_r, fps_c))
    print("\nFFmpeg's chain: `%s`; trellion and the frei0r module (`%s`): the plug-in's default look. "
          "%d cores; medians of %d runs." % (CHAIN, FREI0R, os.cpu_count(), args.runs))


if __name__ == "__main__":
    main()
