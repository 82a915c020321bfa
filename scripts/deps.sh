#!/bin/bash
# Installs the Debian packages that building, running or testing needs, only
# those that are missing. Usage: scripts/deps.sh run|test|deb|bench|fuzz
set -euo pipefail
# qt6-base-dev: the administrator tool's window; fonts-noto-cjk: its Chinese
# texts; xvfb: a display for trying the window on a machine without one;
# libminiupnpc-dev: the server's router port mappings.
build=(g++ cmake ninja-build pkg-config libssl-dev openssl qt6-base-dev fonts-noto-cjk xvfb
       libminiupnpc-dev)
# Standard FTP clients the black-box tests run: rclone, ncftp, gio through
# gvfs (dbus-run-session starts its bus), Node for basic-ftp. The router of
# the port mapping test: miniupnpd (the nftables build brings no service of
# its own, so nothing starts on install; the test runs it in a network
# namespace) on chains made with nft, read with upnpc.
tests=(libgtest-dev libgmock-dev curl lftp wget python3 iproute2 procps chromium ffmpeg
       rclone ncftp gvfs gvfs-backends libglib2.0-bin dbus nodejs python3-aiosmtpd dpkg-dev lintian
       miniupnpd-nftables miniupnpc nftables)
# make fuzz (and the short fuzz run of .ci/run): clang with libFuzzer and
# its sanitizer runtimes.
fuzz=(clang libclang-rt-14-dev)
# make deb: dpkg-shlibdeps computes the package's dependencies.
deb=(dpkg-dev)
case "${1:-run}" in
  run) want=("${build[@]}" curl lftp) ;;
  deb) want=("${build[@]}" "${deb[@]}") ;;
  test) want=("${build[@]}" "${tests[@]}" "${fuzz[@]}") ;;
  # g++ brings the C++ library clang builds against.
  fuzz) want=(g++ cmake ninja-build pkg-config libssl-dev libminiupnpc-dev "${fuzz[@]}") ;;
  # nginx, wrk: the share link benchmark's peer and load; linux-perf for profiling it.
  bench) want=("${build[@]}" "${tests[@]}" vsftpd rsync hyperfine libbenchmark-dev nginx wrk linux-perf) ;;
  *) echo "usage: $0 run|test|deb|bench|fuzz" >&2; exit 2 ;;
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

# npm packages of the tests, in build/npm (tests find them there).
if [ "${1:-run}" != run ] && [ "${1:-run}" != deb ] && [ "${1:-run}" != fuzz ]; then
  root="$(cd "$(dirname "$0")/.." && pwd)"
  # Debian's nodejs comes without npm; another nodejs may bring its own.
  if ! command -v npm >/dev/null; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq npm ||
      echo "npm could not be installed: the basic-ftp test is skipped" >&2
  fi
  if [ ! -d "$root/build/npm/node_modules/basic-ftp" ]; then
    mkdir -p "$root/build/npm"
    npm install --silent --no-audit --no-fund --prefix "$root/build/npm" basic-ftp ||
      echo "basic-ftp could not be installed: its test is skipped" >&2
  fi
fi
