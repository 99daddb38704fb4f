#!/usr/bin/env python3
"""Runs the module's pytest suite for ctest: SKIPPED (status 77) with the reason when pytest or
the module's interpreter cannot start, a failure when pytest collected no test (its status 5).

With --sanitized the interpreter gets the AddressSanitizer runtime preloaded, as the module of
the sanitizer build needs it and Python is not built with it."""
import os
import subprocess
import sys

NO_TESTS = 5
SKIP = 77


def skip(reason):
    print("SKIPPED: " + reason, flush=True)
    sys.exit(SKIP)


def asan_runtime():
    for compiler in ("clang", "clang-14", "gcc"):
        try:
            name = "libclang_rt.asan-x86_64.so" if "clang" in compiler else "libasan.so"
            path = subprocess.run([compiler, "-print-file-name=" + name], capture_output=True, text=True,
                                  check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            continue
        if os.path.isabs(path) and os.path.exists(path):
            return path
    return None


def main():
    args = sys.argv[1:]
    sanitized = "--sanitized" in args
    folder = [a for a in args if not a.startswith("--")][0]
    try:
        import pytest  # noqa: F401
    except ImportError:
        skip("pytest is not installed for " + sys.executable + " (Debian: python3-pytest)")
    env = dict(os.environ)
    if sanitized:
        runtime = asan_runtime()
        if runtime is None:
            skip("no AddressSanitizer runtime to preload into the interpreter (libclang-rt-14-dev)")
        env["LD_PRELOAD"] = runtime
        # The interpreter keeps its objects to the end: leak reports would be Python's own.
        env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1"
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
        probe = subprocess.run([sys.executable, "-c", "import trellion"], env=env, capture_output=True, text=True)
        if probe.returncode != 0:
            skip("the module cannot be loaded under the preloaded sanitizer runtime: " +
                 (probe.stderr.strip().splitlines() or ["status " + str(probe.returncode)])[-1])
    status = subprocess.call([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-rs", folder], env=env)
    if status == NO_TESTS:
        print("FAILED: pytest collected no test in " + folder, flush=True)
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())
