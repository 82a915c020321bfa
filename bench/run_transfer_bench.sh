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
bench_user=orvelbench

"$root/scripts/deps.sh" bench

if [ "${ORVEL_BENCH_NO_BUILD:-0}" != 1 ]; then
  # GCC 12 reports a false -Wrestrict on std::string assignments at -O3 (GCC
  # bug 105329), which -Werror turns into a failed release build.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS=-Wno-restrict >/dev/null
  ninja -C "$build" -j2 orveld orvelcfg
fi
build="$(cd "$build" && pwd)"

tmp="$(mktemp -d /tmp/orvel_transfer_bench_XXXXXX)"
data="$tmp/data"
orvel_bases=()  # "base:build" of every orveld installed
orvel_pids=()
vsftpd_pid=0
mounted=0
user_created=0

cleanup() {
  set +e
  local entry pid
  for entry in "${orvel_bases[@]}"; do
    env "ORVEL_SERVICE_DIR=${entry%%:*}/services" "${entry#*:}/orvelcfg" service stop >/dev/null 2>&1
    env "ORVEL_SERVICE_DIR=${entry%%:*}/services" "${entry#*:}/orvelcfg" service uninstall \
      >/dev/null 2>&1
  done
  for pid in "${orvel_pids[@]}"; do
    if ((pid > 0)) && kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; fi
  done
  if ((vsftpd_pid > 0)); then
    kill "$vsftpd_pid" 2>/dev/null && wait "$vsftpd_pid" 2>/dev/null
  fi
  if ((mounted)); then
    umount "$data" 2>/dev/null || umount -l "$data"
  fi
  if ((user_created)); then userdel -r "$bench_user" >/dev/null 2>&1; fi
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

# Free high ports on loopback: free_ports N prints N different ones.
free_ports() {
  "$python" - "$1" <<'PY'
import socket, sys
ports = set()
while len(ports) < int(sys.argv[1]):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        p = s.getsockname()[1]
    if p >= 10000:
        ports.add(p)
print(" ".join(map(str, ports)))
PY
}

random_password() { head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 16; }

wait_port() {  # port, seconds: until something accepts on 127.0.0.1:port
  "$python" - "$1" "$2" <<'PY'
import socket, sys, time
deadline = time.time() + float(sys.argv[2])
while time.time() < deadline:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
PY
}

# Logins go through netrc files so that no password shows in a command line.
write_netrc() {  # file, user, password
  (umask 077; printf 'machine 127.0.0.1 login %s password %s\n' "$2" "$3" > "$1")
}

# --- orveld: the tmpfs folder as share "pub", TLS offered on IPv4, quiet.
# start_orveld NAME BUILD_DIR: a base folder $tmp/NAME with its own service
# folder and ports; adds the server to the targets.
start_orveld() {
  local name="$1" bin="$2" base="$tmp/$1" password encoded pid
  local -a p
  read -r -a p < <(free_ports 5)
  password="$(random_password)"
  mkdir -p "$base/config"
  encoded="$("$bin/orvelcfg" password encode <<<"$password")"
  cat > "$base/config/set.ini" <<INI
[OrvSvrSet]
Ipv4_Enable=1
Ipv6_Enable=0
Port_Service=${p[0]}
Port_Serviceipv6=${p[1]}
Http_serviceport=${p[2]}
Http_serviceportipv6=${p[2]}
Port_FixDataConnect=${p[3]}
Port_FixDataConnectIPV6=${p[4]}
Ftpssl_Ipv4=1
Log_Level=0
Report_Disable=1
[OrvSvrSetStr]
TLS_certificatefile=$tmp/cert.pem
TLS_privatekeyfile=$tmp/key.pem
INI
  cat > "$base/config/myaccount.ini" <<INI
[User_admin]
Active_Mode=1
Access_Level=9
Access_OutLevel=9
User_Name=admin
SPass_Word=$encoded
INI
  printf '0:0*pub*%s/\r\n' "$data" > "$base/config/myshare.txt"
  orvel_bases+=("$base:$bin")
  env "ORVEL_SERVICE_DIR=$base/services" "$bin/orvelcfg" service install --base "$base" >/dev/null
  env "ORVEL_SERVICE_DIR=$base/services" "$bin/orvelcfg" service start
  pid="$(sed -n 's/^pid=//p' "$base/services/Home_file_service/status")"
  orvel_pids+=("$pid")
  wait_port "${p[0]}" 10 || { echo "orveld ($name) does not answer on ${p[0]}" >&2; exit 1; }
  write_netrc "$base/netrc" admin "$password"
  targets+=(--target "$name=127.0.0.1:${p[0]}:pub/big.bin:$base/netrc" --pid "$name=$pid")
  echo "$name: orveld from $bin, pid $pid on port ${p[0]}"
}
targets=()
start_orveld orvel "$build"
if [ -n "${ORVEL_BENCH_BASELINE:-}" ]; then
  start_orveld baseline "$(cd "$ORVEL_BENCH_BASELINE" && pwd)"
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
start_vsftpd() {
  local port password
  port="$(free_ports 1)"
  if ! id "$bench_user" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/sh "$bench_user"
    user_created=1
  fi
  password="$(random_password)"
  echo "$bench_user:$password" | chpasswd -c SHA512
  write_netrc "$tmp/vsftpd.netrc" "$bench_user" "$password"
  mkdir -p /var/run/vsftpd/empty
  vsftpd_conf "$port" > "$tmp/vsftpd.conf"
  vsftpd "$tmp/vsftpd.conf" >"$tmp/vsftpd.out" 2>&1 &
  vsftpd_pid=$!
  wait_port "$port" 10 || { echo "vsftpd does not start:" >&2; cat "$tmp/vsftpd.out" >&2; exit 1; }
  echo "vsftpd: $(dpkg-query -W -f='${Version}' vsftpd), pid $vsftpd_pid on port $port"
  targets+=(--target "vsftpd=127.0.0.1:$port:big.bin:$tmp/vsftpd.netrc" --pid "vsftpd=$vsftpd_pid")
}
if [ "${ORVEL_BENCH_VSFTPD:-1}" != 0 ]; then start_vsftpd; fi

echo "file: $file_mb MiB on tmpfs; $(curl --version | head -1 | cut -d' ' -f1-2)"
"$python" "$root/bench/transfer_bench.py" "${targets[@]}" --size "$file_bytes" "$@"
