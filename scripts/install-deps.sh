#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake pkg-config git ccache
  # core libraries
  libsqlite3-dev sqlite3 libspdlog-dev libfmt-dev nlohmann-json3-dev
  libasio-dev libssl-dev openssl libcurl4-openssl-dev
  # the desktop console: Qt Widgets, its web view, Qt's own texts in Chinese, and fonts that render them
  qt6-base-dev qt6-webengine-dev qt6-translations-l10n libgl-dev fonts-noto-cjk
  # database clients (PostgreSQL: libpq for the engine's sessions, the client tools for its dumps)
  libmariadb-dev tdsodbc unixodbc-dev libpq-dev postgresql-client
  # transfers and remote tasks
  libsmbclient-dev libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  # compression
  7zip unzip
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client postgresql samba smbclient vsftpd python3 python3-aiosmtpd
  # vsftpd test logins against a private password file
  libpam-pwdfile
  procps iproute2 curl
  # systemd-analyze checks the service unit that the engine's install verb writes
  systemd
  # make fuzz: clang with libFuzzer and the sanitizer runtimes, and the symbolizer for its reports
  # (16: clang 14, the default clang, cannot compile the std::source_location our logger uses)
  clang-16 libclang-rt-16-dev llvm-16
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The test fixtures start their own servers; the packaged ones must not hold the ports.
for svc in mariadb postgresql smbd nmbd samba-ad-dc vsftpd; do
  $SUDO systemctl disable --now "$svc" >/dev/null 2>&1 || true
  $SUDO service "$svc" stop >/dev/null 2>&1 || true
done
