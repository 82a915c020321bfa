#!/bin/bash
# Soak run: orveld from a release build under a steady mixed load for
# --minutes (10): FTP sessions of ftplib and orvelftp in both families,
# share links fetched with ranges, hostile clients from a network namespace,
# SNAP every minute; figures from /proc and a SHA-256 check of every byte
# handed out. See bench/README.md.
#
# Usage: bench/run_soak.sh [soak.py options...]
#   e.g. bench/run_soak.sh --minutes 10 --json /tmp/soak.json
# Environment: ORVEL_BENCH_BUILD      build folder (default build/release)
#              ORVEL_BENCH_NO_BUILD=1 use the binaries in that folder as they are
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEL_BENCH_BUILD:-$root/build/release}"
[ "$(id -u)" -eq 0 ] || { echo "run as root (the hostile clients' network namespace)" >&2; exit 2; }
python=/usr/bin/python3
# shellcheck source=bench/bench_lib.sh
. "$root/bench/bench_lib.sh"

"$root/scripts/deps.sh" bench
bench_build
if [ "${ORVEL_BENCH_NO_BUILD:-0}" != 1 ]; then ninja -C "$build" -j2 orvelftp; fi
# soak.py starts, watches and stops everything itself (also on Ctrl-C).
exec "$python" "$root/bench/soak.py" --bin-dir "$build" "$@"
