#!/bin/bash
# Sets up a ready example installation in build/example (created once: its
# admin password is drawn at random and printed then, and a self-signed
# certificate for localhost is made for FTP over explicit TLS and HTTPS),
# starts the server as a service with standard FTP clients welcome
# (Ftp_StdClients), follows the main log, and ends when the service stops:
# on Ctrl+C (which stops it) or when it is stopped from elsewhere.
set -euo pipefail
bin_dir="$(cd "${1:-build/release}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
example="$root/build/example"
export ORVEL_SERVICE_DIR="$example/services"
cfg="$bin_dir/orvelcfg"
ftp_port=2121
http_port=8080

if [ ! -f "$example/config/set.ini" ]; then
  mkdir -p "$example/config" "$example/share" "$example/backup"
  echo "Hello from Orvel. This folder is shared as 'pub'." > "$example/share/hello.txt"
  password="$(head -c 12 /dev/urandom | base64 | tr -d '/+=' | head -c 12)"
  encoded="$("$cfg" password encode <<<"$password")"
  umask 077
  cat > "$example/config/set.ini" <<INI
[OrvSvrSet]
Ipv4_Enable=1
Ipv6_Enable=1
Port_Service=$ftp_port
Port_Serviceipv6=$ftp_port
Http_serviceport=$http_port
Http_serviceportipv6=$http_port
Port_FixDataConnect=2020
Port_FixDataConnectIPV6=2020
Log_Level=11
Mlsd_Enable=1
Ftp_StdClients=1
Ftpssl_Ipv4=1
Ftpssl_Ipv6=1
Http_ipv4ssl=1
Http_ipv6ssl=1
DebugMode_Enable=1
User_MaxPerIp=16
Ipwall_Prefix6Block=1
TLS_RequireReuse=0
Share_WideLinks=0
INI
  cat > "$example/config/myaccount.ini" <<INI
[User_admin]
Active_Mode=1
Access_Level=9
Access_OutLevel=9
Access_upload=9
User_Name=admin
SPass_Word=$encoded
Backup_dir=$example/backup/
INI
  umask 022
  printf ';;donwload:upload*mapname*real_path;\r\n0:0*pub*%s/\r\n;End \r\n' "$example/share" \
    > "$example/config/myshare.txt"
  echo "Created the example installation in $example"
  echo "  admin password (shown only now): $password"
fi

# An example made before these keys existed gets them once.
ini="$example/config/set.ini"
for key in Ftp_StdClients=1 Ftpssl_Ipv4=1 Ftpssl_Ipv6=1 Http_ipv4ssl=1 Http_ipv6ssl=1; do
  grep -q "^${key%%=*}=" "$ini" || sed -i "s/^\[OrvSvrSet\]\r\?\$/&\n$key/" "$ini"
done

# A self-signed certificate for localhost, made once, for FTP (AUTH TLS) and
# HTTPS; clients have to be told to accept it (see README, "Clients").
if [ ! -f "$example/config/cert.pem" ] || [ ! -f "$example/config/key.pem" ]; then
  (umask 077; openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" -days 3650 \
    -keyout "$example/config/key.pem" -out "$example/config/cert.pem" >/dev/null 2>&1)
  echo "Made a self-signed certificate for localhost: $example/config/cert.pem"
fi
if ! grep -q '^TLS_certificatefile=' "$ini"; then
  cat >> "$ini" <<INI

[OrvSvrSetStr]
TLS_certificatefile=$example/config/cert.pem
TLS_privatekeyfile=$example/config/key.pem
HttpTLS_certificatefile=$example/config/cert.pem
HttpTLS_privatekeyfile=$example/config/key.pem
INI
fi

# The administrator tool's language files (English and Chinese).
for lang in adlangen.ini adlang.ini; do
  [ -f "$example/config/$lang" ] || cp "$root/config/$lang" "$example/config/$lang"
done

state="$("$cfg" service status)"
if [ "$state" = "not installed" ]; then
  "$cfg" service install --base "$example"
fi
stop_service() {
  echo
  "$cfg" service stop || true
  tail -n 3 "$example/config/xlog.txt" 2>/dev/null || true
  exit 0
}
trap stop_service INT TERM
"$cfg" service start || { tail -n 20 "$example/config/xlog.txt" 2>/dev/null; exit 1; }
cat <<TXT

Orvel is running. Connect with (user admin, the password printed when the
example was created; remove build/example to make a new one):
  curl -u admin:PASSWORD ftp://127.0.0.1:$ftp_port/pub/
  curl --ssl-reqd --cacert $example/config/cert.pem -u admin:PASSWORD ftp://localhost:$ftp_port/pub/
  lftp -u admin,PASSWORD -p $ftp_port 127.0.0.1
Uploads go to the backup view: log in as admin.back. More in README.md, "Clients".
Following config/xlog.txt; press Ctrl+C to stop the service (this ends when
the service stops, also when it is stopped from elsewhere).

TXT
touch "$example/config/xlog.txt"
tail -n +1 -F "$example/config/xlog.txt" &
tail_pid=$!
trap 'kill $tail_pid 2>/dev/null; stop_service' INT TERM
# Follow the log while the service runs.
while kill -0 "$tail_pid" 2>/dev/null; do
  case "$("$cfg" service status 2>/dev/null)" in
    running|"start pending") sleep 1 & wait $! ;;
    *) break ;;
  esac
done
kill "$tail_pid" 2>/dev/null || true
wait "$tail_pid" 2>/dev/null || true
echo
echo "The service is $("$cfg" service status 2>/dev/null)."
