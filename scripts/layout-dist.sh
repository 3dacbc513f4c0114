#!/usr/bin/env bash
# Lays out the program folder: programs, the compression library, the dump and client tool links and,
# the first time only, conf/set.ini with a freshly generated administrator password.
set -euo pipefail
build=${1:?build folder}
dist=${2:?dist folder}
bin="$build/bin"

# dist/ is what users run: never a sanitizer build, whose engine is several times larger and whose
# compression library no ordinary program can load.
if ldd "$bin/MorvikBakupengine_tandri" 2>/dev/null | grep -Eq 'lib(a|ub|t)san'; then
  echo "layout-dist: $bin holds a sanitizer build; lay out dist/ from a release build (make dist)" >&2
  exit 1
fi

mkdir -p "$dist/conf" "$dist/dump/mysql"
for f in MorvikBakupengine_tandri kelvarconsole kelvarctl libzelqlib.so; do
  if [ -e "$bin/$f" ]; then
    cp -f "$bin/$f" "$dist/$f.tmp" && mv -f "$dist/$f.tmp" "$dist/$f"
  fi
done

dump=$(command -v mariadb-dump || command -v mysqldump || true)
if [ -n "$dump" ]; then
  ln -sfn "$dump" "$dist/dump/mysql/morvikbak_mysqldump_8.0"
fi

client=$(command -v mariadb || command -v mysql || true)
if [ -n "$client" ]; then
  ln -sfn "$client" "$dist/dump/mysql/morvikbak_mysql"
fi

ini="$dist/conf/set.ini"
if [ ! -e "$ini" ]; then
  umask 077
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 16)
  cat > "$ini" <<INI
[default]
; comma-separated peers or networks allowed on the control channel; empty allows everybody
allow_ips=
enable_tls=false
ca_file=
cert_file=
key_file=
; password of the account "admin", used once when the store is first created
initial_admin_password=$password

[server]
ip=127.0.0.1
port=12345
isopenport=true
INI
  echo "laid out $dist; the initial administrator password is in $ini"
fi
