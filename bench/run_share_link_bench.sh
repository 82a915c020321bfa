#!/bin/bash
# Share links against nginx: a large file on a tmpfs downloaded with curl
# over HTTP and HTTPS from orveld and from nginx (Debian's nginx, started
# here on loopback with sendfile on and a config written here), FTPS of the
# same file from orveld, and a 4 KiB file with wrk -t2 -c60 under keep-alive
# and with a connection per request ("Connection: close");
# interleaved rounds, medians and ratios to nginx. Both servers use the same
# self-signed RSA 2048 certificate and TLS 1.2/1.3; curl picks the cipher
# (printed at the start; --tls-args pins one).
# Everything it starts, mounts or creates is removed at the end.
#
# Needs (installed when missing, as root): nginx, wrk, curl, openssl,
# python3, and the build tools (scripts/deps.sh bench).
#
# Usage: bench/run_share_link_bench.sh [share_link_bench.py options...]
#   e.g. bench/run_share_link_bench.sh --rounds 5 --json /tmp/links.json
#        bench/run_share_link_bench.sh --tls-args '--tls13-ciphers TLS_AES_128_GCM_SHA256'
# Environment: ORVEL_BENCH_BUILD   build folder (default build/release)
#              ORVEL_BENCH_NO_BUILD=1  use the binaries in that folder as they are
#              ORVEL_BENCH_FILE_MB  size of the large file in MiB (default 1024)
#              ORVEL_BENCH_SMALL_BYTES  size of the small file (default 4096)
#              ORVEL_BENCH_HOLD=1  only start the servers, print their URLs and
#                                  wait (for profiling by hand) until stopped
#              ORVEL_BENCH_BEFORE  another build folder (e.g. of main, built as
#                                  bench_build does): its orveld runs beside
#                                  ours as "before" (HTTP and FTPS) and
#                                  "beforetls" (HTTPS), in the same
#                                  interleaved rounds (before-http,
#                                  before-close, before-ftps, beforetls-https)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVEL_BENCH_BUILD:-$root/build/release}"
file_mb="${ORVEL_BENCH_FILE_MB:-1024}"
small_bytes="${ORVEL_BENCH_SMALL_BYTES:-4096}"
[[ "$file_mb" =~ ^[1-9][0-9]*$ ]] || { echo "ORVEL_BENCH_FILE_MB: a number of MiB" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "run as root (tmpfs and nginx need it)" >&2; exit 2; }
python=/usr/bin/python3
# shellcheck source=bench/bench_lib.sh
. "$root/bench/bench_lib.sh"

"$root/scripts/deps.sh" bench
bench_build

tmp="$(mktemp -d /tmp/orvel_link_bench_XXXXXX)"
data="$tmp/data"
mounted=0
nginx_pid=0
hold_pid=0
cleanup() {
  set +e
  # The hold's sleep would outlive a script stopped by a signal.
  if ((hold_pid > 0)); then kill "$hold_pid" 2>/dev/null; fi
  if ((nginx_pid > 0)); then kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null; fi
  bench_cleanup
  if ((mounted)); then
    umount "$data" 2>/dev/null || umount -l "$data"
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# nginx's workers read the files as another user: everything world-readable.
chmod 755 "$tmp"
mkdir "$data"
mount -t tmpfs -o "size=$((file_mb + 64))m,mode=755" orvelbench "$data"
mounted=1
dd if=/dev/urandom of="$data/big.bin" bs=1M count="$file_mb" status=none
head -c "$small_bytes" /dev/urandom > "$data/small.bin"
chmod 644 "$data/big.bin" "$data/small.bin"
file_bytes=$((file_mb * 1048576))

openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" >/dev/null 2>&1

# --- orveld, twice: HTTP share links on one, HTTPS on the other (a family's
# listener speaks one of them); FTPS from the first. Keep-alive on, quiet.
# Every orveld has the same admin password, so one netrc serves the FTPS
# rows of all of them.
password="$(random_password)"
add_orveld() {  # name, extra set.ini lines...
  local name="$1" base="$tmp/$1"
  shift
  mkdir -p "$base/config"
  printf '0:0*pub*%s/\r\n' "$data" > "$base/config/myshare.txt"
  start_orveld "$base" "$build" "$password" "Ftpssl_Ipv4=1" "Http_KeepAlive=1" "$@" \
    "[OrvSvrSetStr]" "TLS_certificatefile=$tmp/cert.pem" "TLS_privatekeyfile=$tmp/key.pem" \
    "HttpTLS_certificatefile=$tmp/cert.pem" "HttpTLS_privatekeyfile=$tmp/key.pem"
  (umask 077; printf 'machine 127.0.0.1 login admin password %s\n' "$password" > "$base/netrc")
  http_port="$(sed -n 's/^Http_serviceport=//p' "$base/config/set.ini")"
  wait_port "$http_port" 10 || { echo "orveld $name: no HTTP on $http_port" >&2; exit 1; }
  # Long-time links (they do not age while unused between rounds).
  mapfile -t links < <("$python" - "$orvel_port" "$password" <<'PY'
import ftplib, sys
f = ftplib.FTP()
f.connect("127.0.0.1", int(sys.argv[1]), timeout=20)
f.login("admin", sys.argv[2])
for name in ("big.bin", "small.bin"):
    code, link = f.sendcmd("LMPF /pub/" + name).split(" ", 1)
    if not code.startswith("2"):
        sys.exit("LMPF %s: %s %s" % (name, code, link))
    print(link.strip())
f.quit()
PY
)
  echo "$name: orveld pid $orvel_pid, FTP $orvel_port, HTTP $http_port"
}
add_orveld orvel
orvel_ftp_port="$orvel_port"
orvel_netrc="$tmp/orvel/netrc"
orvel_http="http://127.0.0.1:$http_port"
orvel_big="${links[0]}"
orvel_small="${links[1]}"
orvel_main_pid="$orvel_pid"
add_orveld orvel_tls "Http_ipv4ssl=1"
orvel_https="https://127.0.0.1:$http_port"
orvel_tls_big="${links[0]}"
orvel_tls_small="${links[1]}"
orvel_tls_pid="$orvel_pid"
before_rows=()
before_hold=()
if [ -n "${ORVEL_BENCH_BEFORE:-}" ]; then
  before_build="$(cd "$ORVEL_BENCH_BEFORE" && pwd)"
  build_ours="$build"
  build="$before_build"
  add_orveld before
  before_rows=(--pid "before=$orvel_pid"
    --download "before-http=http://127.0.0.1:$http_port/${links[0]}"
    --download "before-ftps=ftp://127.0.0.1:$orvel_port/pub/big.bin"
    --small "before-http=http://127.0.0.1:$http_port/${links[1]}"
    --small "before-close=http://127.0.0.1:$http_port/${links[1]}")
  before_hold=("before: orveld pid $orvel_pid" "http://127.0.0.1:$http_port/${links[1]}"
    "ftp://127.0.0.1:$orvel_port/pub/big.bin")
  add_orveld beforetls "Http_ipv4ssl=1"
  build="$build_ours"
  before_rows+=(--pid "beforetls=$orvel_pid"
    --download "beforetls-https=https://127.0.0.1:$http_port/${links[0]}"
    --compare before-ftps/beforetls-https --compare orvel-ftps/before-ftps
    --compare orveltls-https/beforetls-https)
  before_hold+=("beforetls: orveld pid $orvel_pid" "https://127.0.0.1:$http_port/${links[0]}")
fi

# --- nginx: loopback only, sendfile on, logging off, the tmpfs as root.
read -r nginx_http nginx_https nginx_http50 < <(free_ports 3)
mkdir -p "$tmp/nginx"
cat > "$tmp/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  ssl_protocols TLSv1.2 TLSv1.3;
  ssl_certificate $tmp/cert.pem;
  ssl_certificate_key $tmp/key.pem;
  server { listen 127.0.0.1:$nginx_http; root $data; }
  server { listen 127.0.0.1:$nginx_https ssl; root $data; }
  # The same files with our limit of 50 requests per kept-alive connection
  # (nginx's own is 1000): the like-for-like row of the small-file table.
  server { listen 127.0.0.1:$nginx_http50; root $data; keepalive_requests 50; }
}
CONF
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
wait_port "$nginx_http" 10 || { echo "nginx does not start:" >&2; cat "$tmp/nginx/error.log" >&2; exit 1; }
echo "nginx: $(nginx -v 2>&1 | cut -d/ -f2), pid $nginx_pid, HTTP $nginx_http, HTTPS $nginx_https"

echo "file: $file_mb MiB and $small_bytes bytes on tmpfs; $(curl --version | head -1 | cut -d' ' -f1-2);" \
  "$(wrk --version 2>&1 | head -1 | cut -d' ' -f1-2); $(openssl version)"
echo "machine: $(nproc) CPUs, $(uptime)"
nginx_pids="$nginx_pid"
for p in $(pgrep -P "$nginx_pid"); do nginx_pids+=",$p"; done
if [ -n "${ORVEL_BENCH_HOLD:-}" ]; then
  # For profiling by hand: the servers stay up until the script is stopped.
  printf '%s\n' "nginx pids $nginx_pids; orveld pids $orvel_main_pid (HTTP, FTPS) $orvel_tls_pid (HTTPS)" \
    "http://127.0.0.1:$nginx_http/big.bin" "$orvel_http/$orvel_big" \
    "https://127.0.0.1:$nginx_https/big.bin" "$orvel_https/$orvel_tls_big" \
    "ftp://127.0.0.1:$orvel_ftp_port/pub/big.bin --ssl-reqd -k --netrc-file $orvel_netrc" \
    "http://127.0.0.1:$nginx_http/small.bin" "$orvel_http/$orvel_small" "${before_hold[@]}"
  sleep infinity &
  hold_pid=$!
  wait "$hold_pid"
fi
"$python" "$root/bench/share_link_bench.py" --size "$file_bytes" --netrc "$orvel_netrc" \
  --pid "nginx=$nginx_pids" --pid "orvel=$orvel_main_pid" --pid "orveltls=$orvel_tls_pid" \
  --download "nginx-http=http://127.0.0.1:$nginx_http/big.bin" \
  --download "orvel-http=$orvel_http/$orvel_big" \
  --download "nginx-https=https://127.0.0.1:$nginx_https/big.bin" \
  --download "orveltls-https=$orvel_https/$orvel_tls_big" \
  --download "orvel-ftps=ftp://127.0.0.1:$orvel_ftp_port/pub/big.bin" \
  --small "nginx-http=http://127.0.0.1:$nginx_http/small.bin" \
  --small "orvel-http=$orvel_http/$orvel_small" \
  --small "nginx-close=http://127.0.0.1:$nginx_http/small.bin" \
  --small "orvel-close=$orvel_http/$orvel_small" \
  --small "nginx50-http=http://127.0.0.1:$nginx_http50/small.bin" \
  --compare orvel-ftps/orveltls-https --compare orvel-http/nginx50-http \
  "${before_rows[@]}" "$@"
