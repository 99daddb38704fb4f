#!/usr/bin/env python3
"""The render farm: one 1080p job of 96 frames through `trellion farm submit` as an array of 4
tasks on a one-node Slurm cluster, against one local `trellion render` with the same cores in
all, measured side by side in one run; and what the scheduler costs a task.

Usage: bench/farm_bench.py [--bin-dir DIR] [--runs N] [--cores N]

The cluster (munged, slurmctld, slurmd) is started in a temporary folder by
scripts/one-node-cluster and stopped by its pids at the end. The array's time runs from the
start of `trellion farm submit` until squeue no longer lists the job (polled every 20 ms); a
task's start is the creation time of its log, which slurmd opens as the task starts. Prints a
Markdown table; needs root (slurmd runs as root here) and prints why it cannot run otherwise.
"""
import argparse
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLUSTER = os.path.join(ROOT, "scripts", "one-node-cluster")
FRAMES = 96
TASKS = 4


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def wait_gone(job_ids):
    while True:
        q = subprocess.run(["squeue", "--noheader", "--array", "--jobs=" + ",".join(job_ids), "--format=%i"],
                           capture_output=True, text=True)
        if q.returncode != 0 or not q.stdout.strip():
            return time.perf_counter()
        time.sleep(0.02)


def manifest(job, key):
    with open(os.path.join(job, "manifest")) as f:
        for line in f:
            if line.startswith(key + " "):
                return line[len(key) + 1:].strip()
    return None


def farm_run(trellion, seq, out_dir, job, cores):
    os.makedirs(out_dir)
    start = time.perf_counter()
    wall_start = time.time()
    subprocess.run([trellion, "farm", "submit", seq, os.path.join(out_dir, "o.%04d.png"), "--frames", "1-%d" % FRAMES,
                    "--chunk", str(FRAMES // TASKS), "--cpus-per-task", str(cores // TASKS), "--job-dir", job],
                   check=True, stdout=subprocess.DEVNULL)
    submitted = time.perf_counter() - start
    first_frame = None
    first = os.path.join(out_dir, "o.0001.png")
    job_id = manifest(job, "job-1")
    while True:
        if first_frame is None and os.path.exists(first):
            first_frame = time.perf_counter() - start
        q = subprocess.run(["squeue", "--noheader", "--array", "--jobs=" + job_id, "--format=%i"],
                           capture_output=True, text=True)
        if q.returncode != 0 or not q.stdout.strip():
            break
        time.sleep(0.02)
    total = time.perf_counter() - start
    starts = sorted(os.stat(p).st_mtime - wall_start for p in glob.glob(os.path.join(job, "logs", "1.*.log")))
    missing = [n for n in range(1, FRAMES + 1) if not os.path.exists(os.path.join(out_dir, "o.%04d.png" % n))]
    if missing:
        raise SystemExit("the farm job left %d frames missing; see %s" % (len(missing), job))
    return total, first_frame, statistics.median(starts) if starts else None, submitted


def empty_array(work):
    """An array of TASKS tasks that do nothing: submit until squeue lets go of it."""
    start = time.perf_counter()
    out = subprocess.run(["sbatch", "--parsable", "--array=0-%d" % (TASKS - 1), "--output=" + os.path.join(work, "e-%a.log"),
                          "--wrap", "true"], check=True, capture_output=True, text=True).stdout.strip()
    return wait_gone([out.split(";")[0]]) - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin-dir", default=os.path.join(ROOT, "build-bench", "bin"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cores", type=int, default=8, help="cores in all, split over the %d tasks" % TASKS)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    trellion = os.path.join(args.bin_dir, "trellion")
    cores = max(TASKS, args.cores - args.cores % TASKS)

    with tempfile.TemporaryDirectory(dir=args.work) as work:
        cluster = os.path.join(work, "cluster")
        os.makedirs(cluster)
        up = subprocess.run(["bash", CLUSTER, "up", cluster, str(cores)], capture_output=True, text=True)
        if up.returncode != 0:
            print("The farm figures were not measured: %s" % up.stderr.strip())
            return
        os.environ["SLURM_CONF"] = os.path.join(cluster, "slurm.conf")
        try:
            seq = os.path.join(work, "seq.%04d.png")
            log("making %d 1920x1080 frames" % FRAMES)
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24",
                            "-frames:v", str(FRAMES), "-start_number", "1", seq], check=True)
            local, farm, first, task_start, empty, submit = [], [], [], [], [], []
            for run in range(args.runs):
                log("run %d of %d: local, then the array" % (run + 1, args.runs))
                out = os.path.join(work, "local%d" % run)
                os.makedirs(out)
                t = time.perf_counter()
                subprocess.run([trellion, "render", seq, os.path.join(out, "o.%04d.png"), "--frames", "1-%d" % FRAMES,
                                "--threads", str(cores), "-q"], check=True)
                local.append(time.perf_counter() - t)
                total, ff, ts, sub = farm_run(trellion, seq, os.path.join(work, "farm%d" % run),
                                         os.path.join(work, "job%d" % run), cores)
                farm.append(total)
                first.append(ff)
                task_start.append(ts)
                submit.append(sub)
                empty.append(empty_array(work))
        finally:
            subprocess.run(["bash", CLUSTER, "down", cluster])

    m = statistics.median
    lm, fm = m(local), m(farm)
    print("%d frames of 1920x1080 PNG, look at its defaults, %d cores in all; medians of %d runs side by side.\n"
          % (FRAMES, cores, args.runs))
    print("| work | seconds |")
    print("|---|---:|")
    print("| one local `trellion render --threads %d` | %.2f |" % (cores, lm))
    print("| `trellion farm submit`, %d tasks of %d frames, `--cpus-per-task %d`, until squeue lets go | %.2f |"
          % (TASKS, FRAMES // TASKS, cores // TASKS, fm))
    print("| `trellion farm submit` itself (checks, job folder, sbatch) | %.2f |" % m(submit))
    print("| submit to the first frame on disk | %.2f |" % m(first))
    print("| submit to a task's start (median task) | %.2f |" % m(task_start))
    print("| an array of %d empty tasks, submit until squeue lets go | %.2f |" % (TASKS, m(empty)))
    print("\n| target | measured | met |")
    print("|---|---:|---|")
    ratio = fm / lm
    per_task = max(0.0, fm - lm) / TASKS
    print("| array / local <= 1.25 | %.2f | %s |" % (ratio, "yes" if ratio <= 1.25 else "no"))
    print("| scheduler cost a task, (array - local) / %d, < 1 s | %.2f | %s |" % (TASKS, per_task, "yes" if per_task < 1 else "no"))
    after = m(task_start) - m(submit)
    print("| submit's end to a task's start (the scheduler's own start) < 1 s | %.2f | %s |"
          % (after, "yes" if after < 1 else "no"))


if __name__ == "__main__":
    main()
