# Shared pieces of the benchmark scripts, sourced by them after they have set
# root, build and python. Every function that starts or creates something
# records it so that bench_cleanup can undo it.
bench_user=orvelbench
orvel_bases=()  # "base:build" of every orveld installed
orvel_pids=()
vsftpd_pids=()
user_created=0

# Builds orveld and orvelcfg in $build (Release) unless ORVEL_BENCH_NO_BUILD=1;
# leaves $build as an absolute path.
bench_build() {
  if [ "${ORVEL_BENCH_NO_BUILD:-0}" != 1 ]; then
    # GCC 12 reports a false -Wrestrict on std::string assignments at -O3 (GCC
    # bug 105329), which -Werror turns into a failed release build.
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS=-Wno-restrict >/dev/null
    ninja -C "$build" -j2 orveld orvelcfg
  fi
  build="$(cd "$build" && pwd)"
}

# Stops and removes every orveld and vsftpd started here and the bench
# account when it was created here.
bench_cleanup() {
  local entry pid
  for entry in "${orvel_bases[@]}"; do
    env "ORVEL_SERVICE_DIR=${entry%%:*}/services" "${entry#*:}/orvelcfg" service stop >/dev/null 2>&1
    env "ORVEL_SERVICE_DIR=${entry%%:*}/services" "${entry#*:}/orvelcfg" service uninstall \
      >/dev/null 2>&1
  done
  for pid in "${orvel_pids[@]}"; do
    if ((pid > 0)) && kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; fi
  done
  for pid in "${vsftpd_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  if ((user_created)); then userdel -r "$bench_user" >/dev/null 2>&1; fi
}

# free_ports N prints N different free high ports on loopback.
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

# start_orveld BASE BUILD_DIR PASSWORD [SET_INI_LINES...]: writes a base
# folder (FTP on IPv4 only, free ports, quiet, an admin account with
# PASSWORD; the extra lines go at the end of set.ini), installs and starts
# the service with its own service folder; sets orvel_port and orvel_pid.
start_orveld() {
  local base="$1" bin="$2" password="$3" encoded
  shift 3
  local -a p
  read -r orvel_port p[0] p[1] p[2] p[3] < <(free_ports 5)
  mkdir -p "$base/config"
  encoded="$("$bin/orvelcfg" password encode <<<"$password")"
  { cat <<INI
[OrvSvrSet]
Ipv4_Enable=1
Ipv6_Enable=0
Port_Service=$orvel_port
Port_Serviceipv6=${p[0]}
Http_serviceport=${p[1]}
Http_serviceportipv6=${p[1]}
Port_FixDataConnect=${p[2]}
Port_FixDataConnectIPV6=${p[3]}
Log_Level=0
Report_Disable=1
INI
    printf '%s\n' "$@"; } > "$base/config/set.ini"
  cat > "$base/config/myaccount.ini" <<INI
[User_admin]
Active_Mode=1
Access_Level=9
Access_OutLevel=9
User_Name=admin
SPass_Word=$encoded
INI
  orvel_bases+=("$base:$bin")
  env "ORVEL_SERVICE_DIR=$base/services" "$bin/orvelcfg" service install --base "$base" >/dev/null
  env "ORVEL_SERVICE_DIR=$base/services" "$bin/orvelcfg" service start
  orvel_pid="$(sed -n 's/^pid=//p' "$base/services/Home_file_service/state/status")"
  orvel_pids+=("$orvel_pid")
  wait_port "$orvel_port" 10 || { echo "orveld ($base) does not answer on $orvel_port" >&2; exit 1; }
}

# The local account vsftpd logs in, created when missing, with a fresh
# SHA-512 crypt password (the Debian default method of login.defs) checked
# through PAM, as a normal vsftpd login is. Sets bench_password (not a
# command substitution: user_created must reach the cleanup).
bench_account() {
  if ! id "$bench_user" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/sh "$bench_user"
    user_created=1
  fi
  bench_password="$(random_password)"
  echo "$bench_user:$bench_password" | chpasswd -c SHA512
}

# start_vsftpd CONF PORT LOG: vsftpd in the foreground of a background job;
# sets vsftpd_pid.
start_vsftpd() {
  mkdir -p /var/run/vsftpd/empty
  vsftpd "$1" >"$3" 2>&1 &
  vsftpd_pid=$!
  vsftpd_pids+=("$vsftpd_pid")
  wait_port "$2" 10 || { echo "vsftpd ($1) does not start:" >&2; cat "$3" >&2; exit 1; }
}

vsftpd_version() { dpkg-query -W -f='${Version}' vsftpd; }
