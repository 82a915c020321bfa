#!/bin/bash
# Work per request of a server under wrk: CPU time, system calls and
# context switches of the given processes (perf stat, all their threads)
# divided by the requests wrk completed. Counts rather than rates, so the
# figures hold on a machine busy with other work; run it against servers
# that bench/run_share_link_bench.sh started with ORVEL_BENCH_HOLD=1.
#
# Usage: bench/cpu_per_request.sh URL PID[,PID...] [seconds] [wrk options...]
#   e.g. bench/cpu_per_request.sh http://127.0.0.1:8080/small.bin 1234,1235 10
#        bench/cpu_per_request.sh URL PID 10 -H "Connection: close"
# wrk runs with -t2 -c60 unless other options are given.
set -euo pipefail
url="$1" pids="$2" seconds="${3:-10}"
shift $(($# < 3 ? $# : 3))
[ $# -gt 0 ] || set -- -t2 -c60
out="$(mktemp /tmp/orvel_cpu_req_XXXXXX)"
trap 'rm -f "$out"' EXIT
perf stat -x, -e task-clock,raw_syscalls:sys_enter,context-switches -p "$pids" -o "$out" \
  -- sleep "$((seconds + 1))" &
perf_pid=$!
sleep 0.5
requests="$(wrk "$@" -d "${seconds}s" "$url" | awk '/requests in/ {print $1}')"
wait "$perf_pid"
awk -F, -v req="$requests" -v secs="$seconds" '
  $3 == "task-clock" { cpu = $1 }
  $3 == "raw_syscalls:sys_enter" { sys = $1 }
  $3 == "context-switches" { cs = $1 }
  END {
    printf "requests %d (%.0f/s)  CPU %.1f us/request  syscalls %.1f/request  context switches %.2f/request\n",
      req, req / secs, cpu * 1000 / req, sys / req, cs / req
  }' "$out"
