#!/bin/bash
# Share link download, side by side in interleaved rounds: the same file over
# plain HTTP through sendfile() and through the read-and-send loop (the one a
# speed limit or TLS takes; here without a limit, since the highest
# Http_speedlimit, 100,000,000 bytes/s, is below loopback speed), each
# from its own in-process HTTP service (orvel_http_link_server), fetched with
# curl to /dev/null. Each path runs twice: with the kernel's send buffer
# autotuning (what the service does) and with the fixed 49,152-byte send
# buffer of the original design ("_fixed"). The file lies on a tmpfs, so the
# disk does not count.
#
# Usage: bench/run_http_sendfile_bench.sh [ROUNDS [MIB]]   (defaults 5, 1024)
# Environment: ORVEL_BENCH_BUILD  build folder (default build/release)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEL_BENCH_BUILD:-$root/build/release}"
rounds="${1:-5}"
mib="${2:-1024}"
preset="$(basename "$build")"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target orvel_http_link_server >/dev/null
tmp="$(mktemp -d /dev/shm/orvel_http_bench_XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
head -c "$((mib * 1048576))" /dev/urandom >"$tmp/data.bin"

start_server() {  # name speed_limit [fixed send buffer]
  mkfifo "$tmp/$1.in"
  ORVEL_BENCH_SNDBUF="${3:-0}" "$build/orvel_http_link_server" "$tmp" data.bin "$2" \
    <"$tmp/$1.in" >"$tmp/$1.out" &
  pids+=("$!")
  exec {fd}>"$tmp/$1.in"
  eval "fd_$1=$fd"
  for _ in $(seq 100); do grep -q LINK "$tmp/$1.out" 2>/dev/null && break; sleep 0.05; done
  local port link
  port="$(awk '/^PORT/{print $2}' "$tmp/$1.out")"
  link="$(awk '/^LINK/{print $2}' "$tmp/$1.out")"
  eval "url_$1=http://127.0.0.1:$port$link"
}
start_server sendfile 0
start_server readsend readsend
start_server sendfile_fixed 0 49152
start_server readsend_fixed readsend 49152
names=(sendfile readsend sendfile_fixed readsend_fixed)

declare -A rates
for r in $(seq "$rounds"); do
  for name in "${names[@]}"; do
    url_var="url_$name"
    bps="$(curl -s -o /dev/null -w '%{speed_download}' "${!url_var}")"
    rates[$name]+="$bps "
    printf 'round %d %-15s %8.1f MiB/s\n' "$r" "$name" "$(echo "$bps / 1048576" | bc -l)"
  done
done
for name in "${names[@]}"; do
  median="$(echo "${rates[$name]}" | tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}')"
  printf 'median %-15s %8.1f MiB/s\n' "$name" "$(echo "$median / 1048576" | bc -l)"
done
