#!/bin/bash
# Tree copies: `orvelftp sync` (joint transfers) against orveld beside
# `lftp mirror --parallel=4` and `rclone copy --transfers 4` against vsftpd,
# in the same run and interleaved rounds: a tree of 10,000 files of 4 KiB
# (100 folders of 100) and 20 files of 50 MB, each copied down and up. Both
# servers run on free loopback ports over a tmpfs of the script's own; all
# of it is stopped and removed at the end.
#
# Usage: bench/run_joint_sync_bench.sh [joint_sync_bench.py options...]
#   e.g. bench/run_joint_sync_bench.sh --rounds 3 --json /tmp/joint.json
# Environment: ORVEL_BENCH_BUILD      build folder (default build/release)
#              ORVEL_BENCH_NO_BUILD=1 use the binaries in that folder as they are
#              ORVEL_BENCH_SMALL      small files (default 10000, 4 KiB each)
#              ORVEL_BENCH_LARGE      large files (default 20, 50 MB each)
#              ORVEL_BENCH_BEFORE     an earlier build folder (orveld, orvelcfg,
#                                     orvelftp): its client against its server
#                                     runs as a fourth client, "before"
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEL_BENCH_BUILD:-$root/build/release}"
small="${ORVEL_BENCH_SMALL:-10000}"
large="${ORVEL_BENCH_LARGE:-20}"
[[ "$small" =~ ^[1-9][0-9]*$ && "$large" =~ ^[1-9][0-9]*$ ]] ||
  { echo "ORVEL_BENCH_SMALL, ORVEL_BENCH_LARGE: numbers" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "run as root (vsftpd, its account and the tmpfs need it)" >&2; exit 2; }
python=/usr/bin/python3
# shellcheck source=bench/bench_lib.sh
. "$root/bench/bench_lib.sh"
bench_user=orveljointbench

"$root/scripts/deps.sh" bench
bench_build
if [ "${ORVEL_BENCH_NO_BUILD:-0}" != 1 ]; then ninja -C "$build" -j2 orvelftp; fi
[ -x "$build/orvelftp" ] || { echo "no orvelftp in $build" >&2; exit 1; }

tmp="$(mktemp -d /tmp/orvel_joint_bench_XXXXXX)"
mounted=0
cleanup() {
  set +e
  bench_cleanup
  if ((mounted)); then umount "$tmp/fs"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 755 "$tmp"

# Everything the copies read and write lives in memory: the figures are the
# programs' and the servers' own work, not the disk's.
mkdir "$tmp/fs"
mb=$(( (small * 4096 * 4 + large * 50000000 * 3) / 1000000 + 512 ))
mount -t tmpfs -o "size=${mb}m,mode=755" tmpfs "$tmp/fs"
mounted=1
data="$tmp/fs/data"     # what the servers serve: small/ and large/
mkdir -p "$data"
"$python" - "$data" "$small" "$large" <<'PY'
import os, sys
root, small, large = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(small):
    folder = os.path.join(root, "small", "d%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(4096))
os.makedirs(os.path.join(root, "large"), exist_ok=True)
chunk = os.urandom(1 << 20)
for i in range(large):
    with open(os.path.join(root, "large", "big%02d.bin" % i), "wb") as f:
        left = 50000000
        while left:
            n = min(left, len(chunk))
            f.write(chunk[:n] if i % 2 else os.urandom(n))
            left -= n
PY

# orveld: the data folder is the admin account's backup folder, read with
# admin.back and written below up/.
password="$(random_password)"
mkdir -p "$tmp/orvel/config" "$data/up"
orvel_account_extra="Backup_dir=$data/"
start_orveld "$tmp/orvel" "$build" "$password"
echo "orveld: $build, pid $orvel_pid on port $orvel_port"
before_args=()
if [ -n "${ORVEL_BENCH_BEFORE:-}" ]; then
  before="$(cd "$ORVEL_BENCH_BEFORE" && pwd)"
  after_port="$orvel_port"
  mkdir -p "$tmp/before/config"
  start_orveld "$tmp/before" "$before" "$password"
  echo "before: orveld $before, pid $orvel_pid on port $orvel_port"
  before_args=(--before-orvelftp "$before/orvelftp" --before-orvel "$orvel_port:admin.back:/:/up:$data/up")
  orvel_port="$after_port"
fi

# vsftpd: a local account that reads the same data folder and writes below
# its own upload folder.
bench_account
vup="$tmp/fs/vsftpd_up"
mkdir -p "$vup"
chown "$bench_user" "$vup"
chmod -R a+rX "$data"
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
echo "$(lftp --version | head -1)"
echo "$(rclone version | head -1)"

# Targets: PORT:USER:REMOTE_DATA:REMOTE_UP:LOCAL_UP; the passwords go by
# the environment, never on a command line.
ORVEL_BENCH_ORVEL_PASSWORD="$password" ORVEL_BENCH_VSFTPD_PASSWORD="$bench_password" \
"$python" "$root/bench/joint_sync_bench.py" \
  --orvelftp "$build/orvelftp" --orvel "$orvel_port:admin.back:/:/up:$data/up" \
  --vsftpd "$vport:$bench_user:$data:$vup:$vup" \
  --source "$data" --work "$tmp/fs/work" "${before_args[@]}" "$@"
