#!/bin/bash
# Standard clients benchmark: a tree of 1,000 small files (in nested folders)
# downloaded with rclone from orveld (Ftp_StdClients on) and from vsftpd, side
# by side in interleaved rounds, and 200 LIST commands over fresh data
# connections against each. Uploads run against vsftpd always and against
# orveld's backup view once it can make folders (MKD); until then the script
# says so and measures downloads only. Everything it starts or creates is
# removed at the end.
#
# Usage: bench/run_std_clients_bench.sh [std_clients_bench.py options...]
#   e.g. bench/run_std_clients_bench.sh --rounds 5 --json /tmp/std.json
# Environment: ORVEL_BENCH_BUILD      build folder (default build/release)
#              ORVEL_BENCH_NO_BUILD=1 use the binaries in that folder as they are
#              ORVEL_BENCH_BASELINE   another build folder: a second orveld from it
#                                     runs in the same rounds as "baseline"
#              ORVEL_BENCH_FILES      files in the tree (default 1000)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEL_BENCH_BUILD:-$root/build/release}"
files="${ORVEL_BENCH_FILES:-1000}"
[[ "$files" =~ ^[1-9][0-9]*$ ]] || { echo "ORVEL_BENCH_FILES: a number" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "run as root (vsftpd and its account need it)" >&2; exit 2; }
python=/usr/bin/python3
# shellcheck source=bench/bench_lib.sh
. "$root/bench/bench_lib.sh"
bench_user=orvelstdbench

"$root/scripts/deps.sh" bench
bench_build

tmp="$(mktemp -d /tmp/orvel_std_bench_XXXXXX)"
cleanup() {
  set +e
  bench_cleanup
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 755 "$tmp"

# The tree: 1,000 files of 1 to 4 KiB in 10 folders of 10 subfolders.
tree="$tmp/tree"
"$python" - "$tree" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
for i in range(count):
    folder = os.path.join(root, "d%02d" % (i % 10), "s%02d" % (i // 10 % 10))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%04d.txt" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(1024, 4096)))
PY
chmod -R a+rX "$tree"

targets=()
add_orveld() {  # NAME BUILD_DIR
  local name="$1" bin="$2" base="$tmp/$1" password can_mkd upload=""
  password="$(random_password)"
  mkdir -p "$base/config" "$base/backup"
  printf '0:0*pub*%s/\r\n' "$tree" > "$base/config/myshare.txt"
  start_orveld "$base" "$bin" "$password" "Ftp_StdClients=1" "Mlsd_Enable=1"
  # The backup view for uploads, once MKD exists.
  printf 'Backup_dir=%s/\n' "$base/backup" >> "$base/config/myaccount.ini"
  env "ORVEL_SERVICE_DIR=$base/services" "$bin/orvelcfg" service stop >/dev/null
  env "ORVEL_SERVICE_DIR=$base/services" "$bin/orvelcfg" service start >/dev/null
  wait_port "$orvel_port" 10
  orvel_pid="$(sed -n 's/^pid=//p' "$base/services/Home_file_service/state/status")"
  orvel_pids+=("$orvel_pid")
  can_mkd="$("$python" - "$orvel_port" "$password" <<'PY'
import ftplib, sys
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", int(sys.argv[1]), timeout=10)
ftp.login("admin.back", sys.argv[2])
try:
    ftp.mkd("/probe")
    print("yes")
except ftplib.error_perm:
    print("no")
ftp.quit()
PY
)"
  if [ "$can_mkd" = yes ]; then
    upload="/"
    echo "$name: uploads go to the backup view"
  else
    echo "$name: no MKD in this build: uploads are not measured (downloads only)"
  fi
  if [ -n "$upload" ]; then
    targets+=(--target "$name=$orvel_port:admin:$password:/pub:admin.back:$upload")
  else
    targets+=(--target "$name=$orvel_port:admin:$password:/pub")
  fi
  echo "$name: orveld from $bin, pid $orvel_pid on port $orvel_port"
}
add_orveld orvel "$build"
if [ -n "${ORVEL_BENCH_BASELINE:-}" ]; then
  add_orveld baseline "$(cd "$ORVEL_BENCH_BASELINE" && pwd)"
fi

# vsftpd: the bench account's home holds a copy of the tree (read) and an
# upload folder (write).
bench_account
home="$(getent passwd "$bench_user" | cut -d: -f6)"
rm -rf "$home/tree" "$home/up"
cp -r "$tree" "$home/tree"
mkdir -p "$home/up"
chown -R "$bench_user" "$home/tree" "$home/up"
vport="$(free_ports 1)"
cat > "$tmp/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vport
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
pam_service_name=vsftpd
seccomp_sandbox=NO
secure_chroot_dir=/var/run/vsftpd/empty
max_clients=200
max_per_ip=200
xferlog_enable=NO
dual_log_enable=NO
syslog_enable=NO
log_ftp_protocol=NO
use_localtime=NO
CONF
start_vsftpd "$tmp/vsftpd.conf" "$vport" "$tmp/vsftpd.out"
echo "vsftpd: $(vsftpd_version), pid $vsftpd_pid on port $vport"
targets+=(--target "vsftpd=$vport:$bench_user:$bench_password:$home/tree:$bench_user:$home/up")

echo "$(rclone version | head -1)"
"$python" "$root/bench/std_clients_bench.py" "${targets[@]}" --tree "$tree" "$@"
