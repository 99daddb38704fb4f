#!/usr/bin/env python3
"""Runs the module's pytest suite for ctest: run_pytest.py PACKAGE_DIR TESTS_DIR.

SKIPPED (status 77) with the reason when pytest is missing, or when the module of a sanitizer
build cannot be loaded; a failure when pytest collected no test (its status 5). A sanitizer
build's module needs the sanitizer's runtime, which the interpreter is not built with: the
build names it in PACKAGE_DIR/preload, and the interpreter gets it preloaded."""
import os
import subprocess
import sys

NO_TESTS = 5
SKIP = 77


def skip(reason):
    print("SKIPPED: " + reason, flush=True)
    sys.exit(SKIP)


def main():
    package, tests = sys.argv[1], sys.argv[2]
    try:
        import pytest  # noqa: F401
    except ImportError:
        skip("pytest is not installed for " + sys.executable + " (Debian: python3-pytest)")
    env = dict(os.environ)
    try:
        with open(os.path.join(package, "preload")) as f:
            preload = f.read().strip()
    except OSError:
        preload = ""
    if preload.startswith("missing: "):
        skip("the sanitizer runtime to preload into the interpreter is not installed: " + preload[9:])
    if preload:
        env["LD_PRELOAD"] = preload
        # The sanitizer settings of the environment, less leak detection: the interpreter keeps
        # its objects to the end, so leak reports would be Python's own. Programs the tests
        # start get the settings as they were.
        env["TRELLION_TEST_ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS", ""), "detect_leaks=0") if o)
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
        env["TRELLION_TEST_PRELOAD"] = preload
    probe = subprocess.run([sys.executable, "-c", "import trellion"], env=env, capture_output=True, text=True)
    if probe.returncode != 0 and preload:
        lines = probe.stderr.strip().splitlines() or ["status %d" % probe.returncode]
        skip("the module cannot be loaded with " + os.path.basename(preload) + " preloaded: " + lines[-1])
    status = subprocess.call([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-rs", tests], env=env)
    if status == NO_TESTS:
        print("FAILED: pytest collected no test in " + tests, flush=True)
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())
