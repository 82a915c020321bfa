#!/bin/bash
# Search cache and timer backup benchmark on a tmpfs mounted here:
#  1. the search index of a tree of 200,000 files (400 folders of 500 files,
#     built once): build time, index bytes, resident memory growth, the mean
#     time of a search;
#  2. the backup of 10,000 small files (100 folders of 100 files, 1-4 KB)
#     by the timer backup's mirror and by `rsync -a`, a first run into an
#     empty folder and a second run with nothing changed, side by side.
#
# Usage: bench/run_search_backup_bench.sh [searches (default 200)]
# Environment: ORVEL_BENCH_BUILD  build folder (default build/release)
#              ORVEL_BENCH_NO_BUILD=1  use the binary in that folder as it is
#              ORVEL_BENCH_BASELINE  another orvel_search_backup_bench (an
#                older commit's build) whose backup runs beside, in the same
#                run, labelled "baseline"
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEL_BENCH_BUILD:-$root/build/release}"
searches="${1:-200}"
[ "$(id -u)" -eq 0 ] || { echo "run as root (it mounts a tmpfs)" >&2; exit 2; }
command -v rsync >/dev/null || "$root/scripts/deps.sh" bench || true
# Without rsync (no package source reachable) `cp -a` stands in, labelled so.
if command -v rsync >/dev/null; then other=(rsync -a); else other=(cp -a); fi
if [ "${ORVEL_BENCH_NO_BUILD:-0}" != 1 ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEL_GUI=OFF -DORVEL_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-restrict >/dev/null
  ninja -C "$build" -j2 orvel_search_backup_bench
fi
bench="$build/orvel_search_backup_bench"
baseline="${ORVEL_BENCH_BASELINE:-}"

tmp="$(mktemp -d /tmp/orvel_search_bench_XXXXXX)"
cleanup() {
  set +e
  umount "$tmp" 2>/dev/null
  rmdir "$tmp"
}
trap cleanup EXIT
mount -t tmpfs -o size=2g tmpfs "$tmp"

python3 - "$tmp" <<'PY'
import os, sys
base = sys.argv[1]
for d in range(400):
    folder = os.path.join(base, "tree", "d%04d" % d)
    os.makedirs(folder)
    for f in range(500):
        os.close(os.open(os.path.join(folder, "file_%d_%d.txt" % (d, f)), os.O_CREAT | os.O_WRONLY))
for d in range(100):
    folder = os.path.join(base, "src", "d%03d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "f%03d.bin" % f), "wb") as out:
            out.write(os.urandom(1024 + (d * 100 + f) % 3072))
PY

echo "== search index: 200,000 files, $searches searches"
"$bench" index "$tmp/tree" "$searches"

echo "== backup of 10,000 small files"
mkdir "$tmp/orvel" "$tmp/rsync" "$tmp/baseline"
for run in first second; do
  "$bench" backup "$tmp/src" "$tmp/orvel" | sed "s/^/orvel $run: /"
  if [ -n "$baseline" ]; then
    "$baseline" backup "$tmp/src" "$tmp/baseline" | sed "s/^/baseline $run: /"
  fi
  start=$(date +%s.%N)
  "${other[@]}" "$tmp/src/." "$tmp/rsync/"
  end=$(date +%s.%N)
  printf '%s %s: seconds=%.3f\n' "${other[*]}" "$run" "$(echo "$end - $start" | bc)"
done
diff -r "$tmp/src" "$tmp/orvel" >/dev/null && echo "orvel copy identical to the source"
