#!/usr/bin/env python3
"""Peak memory of a sequence render against the cores and the memory budget: a 2K EXR
sequence of eight half channels (RGBA and four more, copied), rendered by trellion at
several --threads and --max-memory, its peak resident size read from wait4.

Usage: bench/memory_bench.py [--bin-dir DIR] [--frames N] [--work DIR]

Prints a Markdown table: threads, budget, peak resident memory, seconds.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def peak(cmd):
    """Runs cmd; its peak resident size in MB and its wall time in seconds."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - start
    err = proc.stderr.read().decode()
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(cmd)} failed: {err}")
    return usage.ru_maxrss / 1024, elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin-dir", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--frames", type=int, default=30)
    parser.add_argument("--work")
    args = parser.parse_args()
    trellion = os.path.join(args.bin_dir, "trellion")
    work = args.work or tempfile.mkdtemp(prefix="trellion-memory-")
    os.makedirs(work, exist_ok=True)
    first = os.path.join(work, "plate.1.exr")
    subprocess.run(["oiiotool", "--pattern", "noise", "2048x1080", "8", "--chnames", "R,G,B,A,Z,N.x,N.y,N.z",
                    "-d", "half", "-o", first], check=True)
    for n in range(2, args.frames + 1):
        target = os.path.join(work, f"plate.{n}.exr")
        if not os.path.exists(target):
            os.link(first, target)
    print(f"| threads | --max-memory | peak RSS (MB) | seconds |  ({args.frames} frames, 2048x1080, 8 half channels)")
    print("|---|---|---|---|")
    for threads, budget in [(2, None), (15, None), (15, "256M"), (15, "4G")]:
        out = os.path.join(work, "out")
        os.makedirs(out, exist_ok=True)
        cmd = [trellion, "render", os.path.join(work, "plate.%d.exr"), os.path.join(out, "o.%d.exr"), "-y", "-q",
               "--alpha", "straight", "--threads", str(threads)]
        if budget:
            cmd += ["--max-memory", budget]
        rss, seconds = peak(cmd)
        print(f"| {threads} | {budget or 'default'} | {rss:.0f} | {seconds:.1f} |")


if __name__ == "__main__":
    main()
