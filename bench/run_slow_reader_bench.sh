#!/bin/bash
# Slow-reader benchmark: NOOP round trips of a well-behaved client with and
# without a client beside it that pipelines commands and never reads, on
# orveld started through the service layer in a temporary base folder, and
# optionally on a second orveld from another build in the same rounds.
# Everything it starts is stopped at the end. Needs no root.
#
# Usage: bench/run_slow_reader_bench.sh [slow_reader_bench.py options...]
#   e.g. bench/run_slow_reader_bench.sh --noops 200 --rounds 3
# Environment: ORVEL_BENCH_BUILD   build folder (default build/release)
#              ORVEL_BENCH_NO_BUILD=1  use the binaries in that folder as they are
#              ORVEL_BENCH_BASELINE  another folder with orveld and orvelcfg
#                                    (e.g. built before a change): a second
#                                    orveld from it runs as "baseline"
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEL_BENCH_BUILD:-$root/build/release}"
python=/usr/bin/python3
# shellcheck source=bench/bench_lib.sh
. "$root/bench/bench_lib.sh"

bench_build

tmp="$(mktemp -d /tmp/orvel_slow_reader_bench_XXXXXX)"
cleanup() {
  set +e
  bench_cleanup
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# add_orveld NAME BUILD_DIR: a quiet orveld in $tmp/NAME; adds it to the
# targets.
targets=()
add_orveld() {
  local name="$1" bin="$2" password
  password="$(random_password)"
  start_orveld "$tmp/$name" "$bin" "$password"
  targets+=(--target "$name=127.0.0.1:$orvel_port:admin:$password")
  echo "$name: orveld from $bin, pid $orvel_pid on port $orvel_port"
}
add_orveld orvel "$build"
if [ -n "${ORVEL_BENCH_BASELINE:-}" ]; then
  add_orveld baseline "$(cd "$ORVEL_BENCH_BASELINE" && pwd)"
fi

"$python" "$root/bench/slow_reader_bench.py" "${targets[@]}" "$@"
