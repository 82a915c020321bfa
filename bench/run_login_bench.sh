#!/bin/bash
# Login benchmark: full FTP login sessions per second with parallel clients,
# orveld (started through the service layer in a temporary base folder) and
# vsftpd (started by hand on loopback with a config written here) side by
# side in interleaved rounds. Everything it starts is stopped at the end.
#
# Usage: bench/run_login_bench.sh [login_bench.py options...]
#   e.g. bench/run_login_bench.sh --clients 60 --duration 10 --rounds 3
# Environment: ORVEL_BENCH_BUILD   build folder (default build/release)
#              ORVEL_BENCH_NO_BUILD=1  use the binaries in that folder as they are
#              ORVEL_BENCH_VSFTPD  "both" (default), "local", "anon" or "none":
#                                  which vsftpd login(s) to measure
#              ORVEL_BENCH_VSFTPD_EXTRA  extra vsftpd.conf lines (e.g. $'isolate=NO\n')
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEL_BENCH_BUILD:-$root/build/release}"
python=/usr/bin/python3
vsftpd_mode="${ORVEL_BENCH_VSFTPD:-both}"
case "$vsftpd_mode" in local|anon|both|none) ;;
  *) echo "ORVEL_BENCH_VSFTPD: local|anon|both|none" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "run as root (vsftpd and the bench account need it)" >&2; exit 2; }
# shellcheck source=bench/bench_lib.sh
. "$root/bench/bench_lib.sh"

"$root/scripts/deps.sh" bench
bench_build

tmp="$(mktemp -d /tmp/orvel_login_bench_XXXXXX)"
cleanup() {
  set +e
  bench_cleanup
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- orveld: a base folder with quiet logging and 63 session slots.
orvel_password="$(random_password)"
start_orveld "$tmp" "$build" "$orvel_password" "User_Max=63"
read -r vsftpd_local_port vsftpd_anon_port < <(free_ports 2)

# --- vsftpd: quiet, enough clients for the load.
common_vsftpd_conf() {  # port
  cat <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$1
background=NO
max_clients=200
max_per_ip=200
write_enable=NO
pam_service_name=vsftpd
seccomp_sandbox=NO
secure_chroot_dir=/var/run/vsftpd/empty
xferlog_enable=NO
dual_log_enable=NO
syslog_enable=NO
log_ftp_protocol=NO
use_localtime=NO
CONF
  printf '%s\n' "${ORVEL_BENCH_VSFTPD_EXTRA:-}"
}
targets=(--target "orvel=127.0.0.1:$orvel_port:admin:$orvel_password" --pid "orvel=$orvel_pid")
if [ "$vsftpd_mode" = local ] || [ "$vsftpd_mode" = both ]; then
  bench_account
  { common_vsftpd_conf "$vsftpd_local_port"; printf 'anonymous_enable=NO\nlocal_enable=YES\n'; } \
    > "$tmp/vsftpd_local.conf"
  start_vsftpd "$tmp/vsftpd_local.conf" "$vsftpd_local_port" "$tmp/vsftpd_local.out"
  targets+=(--target "vsftpd=127.0.0.1:$vsftpd_local_port:$bench_user:$bench_password"
            --pid "vsftpd=$vsftpd_pid")
fi
if [ "$vsftpd_mode" = anon ] || [ "$vsftpd_mode" = both ]; then
  mkdir -m 755 "$tmp/anon"
  { common_vsftpd_conf "$vsftpd_anon_port"
    printf 'anonymous_enable=YES\nlocal_enable=NO\nanon_root=%s\n' "$tmp/anon"; } \
    > "$tmp/vsftpd_anon.conf"
  start_vsftpd "$tmp/vsftpd_anon.conf" "$vsftpd_anon_port" "$tmp/vsftpd_anon.out"
  targets+=(--target "vsftpd-anon=127.0.0.1:$vsftpd_anon_port:anonymous:bench@"
            --pid "vsftpd-anon=$vsftpd_pid")
fi

echo "orveld pid $orvel_pid on port $orvel_port;" \
  "vsftpd $(vsftpd_version) on ports $vsftpd_local_port (local), $vsftpd_anon_port (anon)"
"$python" "$root/bench/login_bench.py" "${targets[@]}" "$@"
