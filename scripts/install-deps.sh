#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking ZYN need.
# Safe to run again: it installs only what is missing.
set -euo pipefail

# The one list of packages. Later layers add theirs here.
PACKAGES=(
  build-essential
  cmake
  ninja-build
  pkg-config
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libssl-dev
  libudev-dev
  libcurl4-openssl-dev
  libftdi1-dev
  openssl
  clang
  libclang-rt-14-dev
  python3
  python3-aiosmtpd
  qt6-base-dev
  xvfb
  xauth
  fonts-dejavu-core
  libcpp-httplib-dev
  prometheus
  libjpeg-turbo-progs
  libsnmp-dev
  snmpd
  snmp
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg -s "$package" >/dev/null 2>&1; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  run_as_root=()
elif command -v sudo >/dev/null 2>&1; then
  run_as_root=(sudo)
else
  echo "Cannot install packages: not root and no sudo. Run as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${run_as_root[@]}" apt-get update
"${run_as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
