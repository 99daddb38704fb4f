#!/usr/bin/env bash
# Every script in scripts/ that builds or tests in parallel takes its job count from
# TRELLION_JOBS (every core when unset), so a shared machine can hold them all to a few cores.
# Fails on any other use of nproc and on any -j not given "$jobs".
set -euo pipefail
src=${1:?usage: scripts_jobs_test.sh SOURCE_DIR}
status=0
for script in "$src"/scripts/*; do
  [ -f "$script" ] || continue
  name=scripts/$(basename "$script")
  while IFS= read -r line; do
    echo "$name: nproc outside TRELLION_JOBS: $line" >&2
    status=1
  done < <(grep -n 'nproc' "$script" | grep -v 'jobs=\${TRELLION_JOBS:-\$(nproc)}' || true)
  while IFS= read -r line; do
    echo "$name: a parallel build or test not given \"\$jobs\": $line" >&2
    status=1
  done < <(grep -nE '(cmake --build|ctest|make) .*-j' "$script" | grep -vE -- '-j "\$jobs"' || true)
done
exit "$status"
