#!/usr/bin/env bash
# The app in a phone's browser: installs what is missing, builds the page (the app for
# WebAssembly, tazo-web) and the native game server, and serves the page, the game server and
# the sign-in issuer on one address. Prints the addresses to open.
#
#   scripts/web.sh [--port N] [--address ADDR] [--data DIR]
#
# --data (default $XDG_DATA_HOME/tazo-web or ~/.local/share/tazo-web) holds the server's
# database and the issuer's key pair and accounts; the players' own data stays in their
# browsers. The page runs threads, which browsers allow only in a secure context: open it as
# http://localhost:PORT/, or from another device through https (see README).
set -euo pipefail
cd "$(dirname "$0")/.."
port=8080
address=0.0.0.0
data="${XDG_DATA_HOME:-$HOME/.local/share}/tazo-web"
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port="$2"; shift 2 ;;
    --address) address="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    -h|--help) sed -n 2,11p "$0"; exit 0 ;;
    *) echo "web.sh: unknown option: $1" >&2; exit 2 ;;
  esac
done
bash scripts/bootstrap.sh --wasm
export NODE_PATH=/usr/share/nodejs  # emscripten's JavaScript optimiser finds acorn there
jobs="${TAZO_JOBS:-$(nproc)}"

# The native side: the server, and the packed assets (pictures, tracker data, art) that the
# page carries, which only the build machine's generators make, with the page's own copy of
# the medallion pictures (JPEG, sized for the page).
cmake --preset release >/dev/null
cmake --build build/release -j "$jobs" --target tazo-server tazo_packed_assets tazo_assets tazo_art tazo_web_pictures

# The page: OpenCV and FreeType for wasm from their caches (built into them when missing:
# OpenCV takes several minutes the first time).
opencv="$(bash scripts/wasm-opencv.sh | tail -n 1)"
freetype="$(bash scripts/wasm-freetype.sh | tail -n 1)"
cmake --preset wasm -B build/web -DTAZO_WASM_OPENCV="$opencv" -DTAZO_WASM_FREETYPE="$freetype" -DTAZO_WASM_APP=ON \
  -DTAZO_TESTS=OFF -DTAZO_WEB_ASSETS="$PWD/build/release/assets" \
  -DTAZO_WEB_PICTURES="$PWD/build/release/web-assets/pictures" >/dev/null
# The linker warns about every binary; the log is shown only when the build fails.
if ! cmake --build build/web -j "$jobs" --target tazo-web >build/web/build.log 2>&1; then
  grep -E "error|FAILED" build/web/build.log | head -n 40
  exit 1
fi
site="$PWD/build/web/app/web/site"

mkdir -p "$data"
chmod 700 "$data"  # the issuer's signing key and the players' e-mails
echo "web.sh: the page and its files: $site ($(du -sh "$site" | cut -f1))"
echo "web.sh: on this machine open   http://localhost:$port/"
if [ "$address" = "0.0.0.0" ]; then
  for ip in $(hostname -I 2>/dev/null || true); do
    case "$ip" in *:*) continue ;; esac
    echo "web.sh: on the same network   http://$ip:$port/  (needs https for threads and the camera: README)"
  done
fi
exec build/release/server/tazo-server --address "$address" --port "$port" --web-root "$site" \
  --database "$data/tazo-server.db" --sign-in-dir "$data/sign-in" \
  --content "$PWD/build/release/assets/content/pack.json"
