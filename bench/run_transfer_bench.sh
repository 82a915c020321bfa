#!/bin/bash
# Download benchmark: a 1 GiB file on a tmpfs fetched with curl to /dev/null
# from orveld (started through the service layer in a temporary base folder)
# and from vsftpd (started by hand on loopback with a config written here),
# over plain FTP and over FTPS with protected data, in interleaved rounds.
# Everything it starts, mounts or creates is removed at the end.
#
# Usage: bench/run_transfer_bench.sh [transfer_bench.py options...]
#   e.g. bench/run_transfer_bench.sh --rounds 7 --json /tmp/transfer.json
# Environment: ORVEL_BENCH_BUILD   build folder (default build/release)
#              ORVEL_BENCH_NO_BUILD=1  use the binaries in that folder as they are
#              ORVEL_BENCH_BASELINE  another build folder (with orveld and
#                                    orvelcfg built): a second orveld from it
#                                    runs in the same rounds as "baseline"
#              ORVEL_BENCH_VSFTPD=0  leave vsftpd out (to compare two orveld
#                                    builds; the ratios then divide by the baseline)
#              ORVEL_BENCH_FILE_MB  size of the file in MiB (default 1024)
#              ORVEL_BENCH_VSFTPD_EXTRA  extra vsftpd.conf lines
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEL_BENCH_BUILD:-$root/build/release}"
file_mb="${ORVEL_BENCH_FILE_MB:-1024}"
[[ "$file_mb" =~ ^[1-9][0-9]*$ ]] || { echo "ORVEL_BENCH_FILE_MB: a number of MiB" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "run as root (tmpfs, vsftpd and the bench account need it)" >&2; exit 2; }
python=/usr/bin/python3
# shellcheck source=bench/bench_lib.sh
. "$root/bench/bench_lib.sh"

"$root/scripts/deps.sh" bench
bench_build

tmp="$(mktemp -d /tmp/orvel_transfer_bench_XXXXXX)"
data="$tmp/data"
mounted=0
cleanup() {
  set +e
  bench_cleanup
  if ((mounted)); then
    umount "$data" 2>/dev/null || umount -l "$data"
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The servers read the file as different users: everything is world-readable.
chmod 755 "$tmp"
mkdir "$data"
mount -t tmpfs -o "size=$((file_mb + 64))m,mode=755" orvelbench "$data"
mounted=1
dd if=/dev/urandom of="$data/big.bin" bs=1M count="$file_mb" status=none
chmod 644 "$data/big.bin"
file_bytes=$((file_mb * 1048576))

# One self-signed certificate for both servers.
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" >/dev/null 2>&1

# Logins go through netrc files so that no password shows in a command line.
write_netrc() {  # file, user, password
  (umask 077; printf 'machine 127.0.0.1 login %s password %s\n' "$2" "$3" > "$1")
}

# --- orveld: the tmpfs folder as share "pub", TLS offered on IPv4, quiet.
# add_orveld NAME BUILD_DIR: a base folder $tmp/NAME; adds the server to the
# targets.
add_orveld() {
  local name="$1" bin="$2" base="$tmp/$1" password
  password="$(random_password)"
  mkdir -p "$base/config"
  printf '0:0*pub*%s/\r\n' "$data" > "$base/config/myshare.txt"
  start_orveld "$base" "$bin" "$password" "Ftpssl_Ipv4=1" "[OrvSvrSetStr]" \
    "TLS_certificatefile=$tmp/cert.pem" "TLS_privatekeyfile=$tmp/key.pem"
  write_netrc "$base/netrc" admin "$password"
  targets+=(--target "$name=127.0.0.1:$orvel_port:pub/big.bin:$base/netrc" --pid "$name=$orvel_pid")
  echo "$name: orveld from $bin, pid $orvel_pid on port $orvel_port"
}
targets=()
add_orveld orvel "$build"
if [ -n "${ORVEL_BENCH_BASELINE:-}" ]; then
  add_orveld baseline "$(cd "$ORVEL_BENCH_BASELINE" && pwd)"
fi

# --- vsftpd: a local account (as in the login benchmark) whose root is the
# tmpfs folder; TLS offered with the same certificate, plain logins allowed,
# no session reuse demanded of the data connections (curl does not resume).
vsftpd_conf() {  # port
  cat <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$1
background=NO
anonymous_enable=NO
local_enable=YES
local_root=$data
write_enable=NO
pam_service_name=vsftpd
seccomp_sandbox=NO
secure_chroot_dir=/var/run/vsftpd/empty
xferlog_enable=NO
dual_log_enable=NO
syslog_enable=NO
log_ftp_protocol=NO
use_localtime=NO
ssl_enable=YES
rsa_cert_file=$tmp/cert.pem
rsa_private_key_file=$tmp/key.pem
force_local_logins_ssl=NO
force_local_data_ssl=NO
require_ssl_reuse=NO
CONF
  printf '%s\n' "${ORVEL_BENCH_VSFTPD_EXTRA:-}"
}
add_vsftpd() {
  local port
  port="$(free_ports 1)"
  bench_account
  write_netrc "$tmp/vsftpd.netrc" "$bench_user" "$bench_password"
  vsftpd_conf "$port" > "$tmp/vsftpd.conf"
  start_vsftpd "$tmp/vsftpd.conf" "$port" "$tmp/vsftpd.out"
  echo "vsftpd: $(vsftpd_version), pid $vsftpd_pid on port $port"
  targets+=(--target "vsftpd=127.0.0.1:$port:big.bin:$tmp/vsftpd.netrc" --pid "vsftpd=$vsftpd_pid")
}
if [ "${ORVEL_BENCH_VSFTPD:-1}" != 0 ]; then add_vsftpd; fi

echo "file: $file_mb MiB on tmpfs; $(curl --version | head -1 | cut -d' ' -f1-2)"
"$python" "$root/bench/transfer_bench.py" "${targets[@]}" --size "$file_bytes" "$@"
