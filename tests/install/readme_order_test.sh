#!/usr/bin/env bash
# The README's two commands, scripts/run-sample and scripts/test, from clean clones in either
# order and each a second time: the test command builds and finds its tests whatever the
# other configured, and run-sample says what it does in a few lines with no compiler remark.
# scripts/test runs as far as its Release build's tests (TRELLION_TEST_STAGES=release), with
# a few of them (TRELLION_CTEST_ARGS); the later stages take their own build folders.
# Usage: readme_order_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$(realpath "$1")
work=$2
skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
command -v git >/dev/null || skip "git is not installed"
git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || skip "$source is not a git checkout"
# The commands install what is missing; here everything must be installed already.
missing=$(bash "$source/scripts/install-deps" --tests --check) || skip "packages are not installed ($missing)"

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
# The compiler's results are shared with the outer build when ccache is there: paths under the
# common folder are made relative, so a clone compiles as the checkout did.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  common=$source
  while [[ $work != "$common"/* ]]; do common=$(dirname "$common"); done
  [ "$common" = / ] || export CCACHE_BASEDIR=$common
fi
export TRELLION_JOBS=${TRELLION_JOBS:-4} TRELLION_TEST_STAGES=release
export TRELLION_CTEST_ARGS='-R ^(style[.]clang_format|install[.]debian_package)$'
unset TRELLION_PLUGIN

run_sample() {
  local clone=$1 out start=$SECONDS
  out=$(bash "$clone/scripts/run-sample" 2>&1) || fail "run-sample failed in $clone: $out"
  echo "  run-sample took $((SECONDS - start)) s"
  echo "$out" | sed 's/^/  run-sample: /'
  [ "$(wc -l <<<"$out")" -le 6 ] || fail "run-sample printed more than 6 lines"
  if grep -E 'warning|note:' <<<"$out"; then fail "run-sample's build has compiler remarks"; fi
  [ -s "$clone/out/coffee-vintage.png" ] || fail "run-sample made no out/coffee-vintage.png"
}

run_tests() {
  local clone=$1 log=$work/test-$(basename "$1")-$2.log start=$SECONDS
  bash "$clone/scripts/test" >"$log" 2>&1 || { tail -n 40 "$log"; fail "scripts/test failed in $clone (log $log)"; }
  echo "  test (to its Release stage) took $((SECONDS - start)) s"
  grep -q "tests passed, 0 tests failed out of 2" "$log" || { tail -n 20 "$log"; fail "scripts/test did not run its tests"; }
  # What the next stage (scripts/cross-test) needs of the build.
  [ -x "$clone/build/bin/trellion_render_table" ] || fail "scripts/test left no build/bin/trellion_render_table"
  echo "  test: $(grep 'tests passed,' "$log")"
}

git clone --quiet "$source" "$work/sample-first"
git clone --quiet "$source" "$work/test-first"
echo "run-sample, then test, then both again:"
run_sample "$work/sample-first"
run_tests "$work/sample-first" 1
run_sample "$work/sample-first"
run_tests "$work/sample-first" 2
echo "test, then run-sample, then both again:"
run_tests "$work/test-first" 1
run_sample "$work/test-first"
run_tests "$work/test-first" 2
run_sample "$work/test-first"
rm -rf "$work"
