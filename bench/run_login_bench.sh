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
vsftpd_mode="${ORVEL_BENCH_VSFTPD:-both}"
case "$vsftpd_mode" in local|anon|both|none) ;;
  *) echo "ORVEL_BENCH_VSFTPD: local|anon|both|none" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "run as root (vsftpd and the bench account need it)" >&2; exit 2; }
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

tmp="$(mktemp -d /tmp/orvel_login_bench_XXXXXX)"
orvel_env=(env "ORVEL_SERVICE_DIR=$tmp/services")
orvel_installed=0
orvel_pid=0
vsftpd_pids=()
user_created=0

cleanup() {
  set +e
  if ((orvel_installed)); then
    "${orvel_env[@]}" "$build/orvelcfg" service stop >/dev/null 2>&1
    "${orvel_env[@]}" "$build/orvelcfg" service uninstall >/dev/null 2>&1
    if ((orvel_pid > 0)) && kill -0 "$orvel_pid" 2>/dev/null; then kill -9 "$orvel_pid"; fi
  fi
  for pid in "${vsftpd_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  if ((user_created)); then userdel -r "$bench_user" >/dev/null 2>&1; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Free high ports on loopback, all different.
read -r -a ports < <("$python" - <<'PY'
import socket
ports = set()
while len(ports) < 7:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        p = s.getsockname()[1]
    if p >= 10000:
        ports.add(p)
print(" ".join(map(str, ports)))
PY
)
orvel_port=${ports[0]}
vsftpd_local_port=${ports[5]}
vsftpd_anon_port=${ports[6]}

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

# --- orveld: a base folder with quiet logging and 63 session slots.
orvel_password="$(random_password)"
mkdir -p "$tmp/config"
encoded="$("$build/orvelcfg" password encode <<<"$orvel_password")"
cat > "$tmp/config/set.ini" <<INI
[OrvSvrSet]
Ipv4_Enable=1
Ipv6_Enable=0
Port_Service=$orvel_port
Port_Serviceipv6=${ports[1]}
Http_serviceport=${ports[2]}
Http_serviceportipv6=${ports[2]}
Port_FixDataConnect=${ports[3]}
Port_FixDataConnectIPV6=${ports[4]}
Log_Level=0
User_Max=63
Report_Disable=1
INI
cat > "$tmp/config/myaccount.ini" <<INI
[User_admin]
Active_Mode=1
Access_Level=9
Access_OutLevel=9
User_Name=admin
SPass_Word=$encoded
INI
"${orvel_env[@]}" "$build/orvelcfg" service install --base "$tmp" >/dev/null
orvel_installed=1
"${orvel_env[@]}" "$build/orvelcfg" service start
orvel_pid="$(sed -n 's/^pid=//p' "$tmp/services/Home_file_service/status")"
wait_port "$orvel_port" 10 || { echo "orveld does not answer on $orvel_port" >&2; exit 1; }

# --- vsftpd: started by hand in the foreground of a background job, quiet.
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
mkdir -p /var/run/vsftpd/empty
start_vsftpd() {  # name, port; the config is in $tmp/vsftpd_<name>.conf
  local conf="$tmp/vsftpd_$1.conf"
  vsftpd "$conf" >"$tmp/vsftpd_$1.out" 2>&1 &
  vsftpd_pids+=("$!")
  eval "vsftpd_${1}_pid=$!"
  wait_port "$2" 10 || { echo "vsftpd ($1) does not start:" >&2; cat "$tmp/vsftpd_$1.out" >&2; exit 1; }
}
targets=(--target "orvel=127.0.0.1:$orvel_port:admin:$orvel_password" --pid "orvel=$orvel_pid")
if [ "$vsftpd_mode" = local ] || [ "$vsftpd_mode" = both ]; then
  # A local account with a SHA-512 crypt password (the Debian default method
  # of login.defs) checked through PAM, as a normal vsftpd login is.
  if ! id "$bench_user" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/sh "$bench_user"
    user_created=1
  fi
  vsftpd_password="$(random_password)"
  echo "$bench_user:$vsftpd_password" | chpasswd -c SHA512
  { common_vsftpd_conf "$vsftpd_local_port"; printf 'anonymous_enable=NO\nlocal_enable=YES\n'; } \
    > "$tmp/vsftpd_local.conf"
  start_vsftpd local "$vsftpd_local_port"
  targets+=(--target "vsftpd=127.0.0.1:$vsftpd_local_port:$bench_user:$vsftpd_password"
            --pid "vsftpd=$vsftpd_local_pid")
fi
if [ "$vsftpd_mode" = anon ] || [ "$vsftpd_mode" = both ]; then
  mkdir -m 755 "$tmp/anon"
  { common_vsftpd_conf "$vsftpd_anon_port"
    printf 'anonymous_enable=YES\nlocal_enable=NO\nanon_root=%s\n' "$tmp/anon"; } \
    > "$tmp/vsftpd_anon.conf"
  start_vsftpd anon "$vsftpd_anon_port"
  targets+=(--target "vsftpd-anon=127.0.0.1:$vsftpd_anon_port:anonymous:bench@"
            --pid "vsftpd-anon=$vsftpd_anon_pid")
fi

echo "orveld pid $orvel_pid on port $orvel_port;" \
  "vsftpd $(dpkg-query -W -f='${Version}' vsftpd) on ports $vsftpd_local_port (local), $vsftpd_anon_port (anon)"
"$python" "$root/bench/login_bench.py" "${targets[@]}" "$@"
