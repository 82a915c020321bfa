#!/bin/bash
# Installs the Debian packages that building, running or testing needs, only
# those that are missing. Usage: scripts/deps.sh run|test
set -euo pipefail
# qt6-base-dev: the administrator tool's window; fonts-noto-cjk: its Chinese
# texts; xvfb: a display for trying the window on a machine without one.
build=(g++ cmake ninja-build pkg-config libssl-dev openssl qt6-base-dev fonts-noto-cjk xvfb)
tests=(libgtest-dev libgmock-dev curl lftp wget python3 iproute2 procps chromium ffmpeg)
case "${1:-run}" in
  run) want=("${build[@]}" curl lftp) ;;
  test) want=("${build[@]}" "${tests[@]}") ;;
  # nginx, wrk: the share link benchmark's peer and load; linux-perf for profiling it.
  bench) want=("${build[@]}" "${tests[@]}" vsftpd hyperfine libbenchmark-dev nginx wrk linux-perf) ;;
  *) echo "usage: $0 run|test|bench" >&2; exit 2 ;;
esac
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
