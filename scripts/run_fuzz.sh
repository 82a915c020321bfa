#!/bin/bash
# Builds the fuzz targets (preset fuzz: clang, libFuzzer, ASan, UBSan) and
# runs each for FUZZ_SECONDS (default 60) on its committed seeds plus a
# working corpus in build/fuzz/corpus. Exits non-zero on the first target
# that finds something; the input is in build/fuzz/artifacts/.
# Usage: scripts/run_fuzz.sh [target...]   (names as in fuzz/CMakeLists.txt)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_BUILD_JOBS:-2}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
if (($#)); then
  targets=("$@")
else
  targets=()
  for f in fuzz/*_fuzz.cc; do
    n="${f#fuzz/}"
    targets+=("${n%_fuzz.cc}")
  done
fi
mkdir -p build/fuzz/artifacts
for t in "${targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$t"
  echo "== fuzz_$t for ${seconds}s"
  # -timeout: one input may take at most 10 s; -rss_limit_mb: the machine
  # is shared.
  log="build/fuzz/artifacts/$t.log"
  rc=0
  build/fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$t-" \
    "build/fuzz/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' "$log" || true
  if [ "$rc" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "fuzz_$t found a fault (exit $rc); see build/fuzz/artifacts/" >&2
    exit 1
  fi
done
