#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again.
#   scripts/bootstrap.sh            native build, tests, fuzzers, interop fixtures
#   scripts/bootstrap.sh --arm64    also the AArch64 cross toolchain and qemu-user
#   scripts/bootstrap.sh --wasm     also emscripten, node and the source tools, for the browser build
#   scripts/bootstrap.sh --browser  also Chromium and npm, for the tests in a real browser
set -euo pipefail

want_arm64=0
want_wasm=0
want_browser=0
for arg in "$@"; do
  case "$arg" in
    --arm64) want_arm64=1 ;;
    --wasm) want_wasm=1 ;;
    --browser) want_browser=1 ;;
    -h|--help) sed -n 2,6p "$0"; exit 0 ;;
    *) echo "bootstrap: unknown option: $arg" >&2; exit 2 ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libspdlog-dev libcli11-dev
  libsqlite3-dev sqlite3 libssl-dev libcurl4-openssl-dev
  libpq-dev postgresql-15 help2man dpkg-dev
  libstb-dev libfast-float-dev libtinyobjloader-dev
  libboost-dev
  libopencv-dev opencv-doc
  libegl-dev libgles-dev libgl1-mesa-dri libsdl2-dev libfreetype-dev fonts-dejavu-core libpng-dev
  mono-mcs mono-runtime
  curl procps python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "$want_arm64" -eq 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
    missing+=(__update__)
  fi
  for p in g++-aarch64-linux-gnu qemu-user pkgconf:arm64 \
           libgtest-dev:arm64 libgmock-dev:arm64 nlohmann-json3-dev \
           libspdlog-dev:arm64 libfmt-dev:arm64 libssl-dev:arm64 libcurl4-openssl-dev:arm64 \
           libsqlite3-dev:arm64 libasan8:arm64 libubsan1:arm64; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
fi

if [ "$want_wasm" -eq 1 ]; then
  # dpkg-dev, xz-utils and bzip2 fetch and unpack the Debian sources of OpenCV and zlib that
  # scripts/wasm-opencv.sh builds for wasm; patch applies its changes to OpenCV.
  for p in emscripten nodejs dpkg-dev xz-utils bzip2 patch; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
fi

if [ "$want_browser" -eq 1 ]; then
  # Playwright drives the system's browser; its own browser download is not used. A machine
  # with a node of its own (which brings npm) keeps it.
  if ! dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q "install ok installed"; then
    missing+=(chromium)
  fi
  if ! command -v npm >/dev/null; then missing+=(nodejs npm); fi
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]/__update__/}"
  # The tests start PostgreSQL themselves; the package need not make and start a cluster of
  # its own (on a machine that has no PostgreSQL settings yet).
  if [[ " ${missing[*]} " == *" postgresql-15 "* ]] && [ ! -e /etc/postgresql-common/createcluster.conf ]; then
    $SUDO mkdir -p /etc/postgresql-common
    echo "create_main_cluster = false" | $SUDO tee /etc/postgresql-common/createcluster.conf >/dev/null
  fi
  $SUDO apt-get update -qq
  pkgs=()
  for p in "${missing[@]}"; do [ "$p" = "__update__" ] || pkgs+=("$p"); done
  # UCF_FORCE_CONFFOLD: the settings file written above stays as it is.
  [ "${#pkgs[@]}" -eq 0 ] || $SUDO env UCF_FORCE_CONFFOLD=1 apt-get install -y -qq --no-install-recommends "${pkgs[@]}" >/dev/null
fi
echo "bootstrap: all packages present"
