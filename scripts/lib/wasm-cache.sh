# Sourced by scripts/wasm-opencv.sh and scripts/wasm-freetype.sh: the cache that holds their
# wasm installs, one build at a time on a machine, and Debian's sources fetched through a
# private apt configuration (its own deb-src list and package lists inside the build folder),
# so that the machine's apt sources and lists stay as they are.
#
# The caller sets `tool` (the name its messages start with) before sourcing, runs under
# set -euo pipefail with its standard output on fd 3, and works out its own install folder
# (`prefix`, below `cache_root`) from what it builds.
# shellcheck shell=bash disable=SC2034,SC2154

# $TAZO_WASM_CACHE, else the machine's cache, else (not root) the user's own.
cache_root="${TAZO_WASM_CACHE:-/var/cache/tazo-wasm-opencv}"
if [ -z "${TAZO_WASM_CACHE:-}" ] && ! mkdir -p "$cache_root" 2>/dev/null; then
  cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/tazo-wasm-opencv"
fi
jobs="${TAZO_JOBS:-$(nproc)}"

# A complete install: hand its folder to the caller and end.
wasm_reuse() {
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix" >&3
    exit 0
  fi
}

# wasm_lock FILE MINUTES: one build at a time on a machine; a second caller waits and then
# finds the install.
wasm_lock() {
  mkdir -p "$cache_root"
  exec 9>"$cache_root/$1"
  if ! flock -w $(($2 * 60)) 9; then
    echo "$tool: another build has held $cache_root/$1 for $2 minutes"
    exit 1
  fi
  wasm_reuse
}

# wasm_begin WHAT: a clean install folder and a build folder (`work`) that goes when the
# script ends.
wasm_begin() {
  start=$SECONDS
  echo "$tool: building $1 for wasm into $prefix"
  rm -rf "$prefix"
  work="$(mktemp -d "$cache_root/build.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  # apt downloads as its own unprivileged user, which must reach the folders it writes to.
  chmod 755 "$work"
}

# wasm_apt_sources SUITE...: the deb-src list, from the same mirror that this machine's apt
# already uses for its packages (a *-security suite from the security archive).
wasm_apt_sources() {
  mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work/src"; fi
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg mirror security suite
  mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$mirror" ] || { echo "$tool: no Debian mirror in this machine's apt sources"; exit 1; }
  security=$(awk '/^URIs:/ && /security/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$security" ] || security="${mirror%/debian}/debian-security"
  for suite in "$@"; do
    case "$suite" in
      *-security) echo "deb-src [signed-by=$keyring] $security $suite main" ;;
      *) echo "deb-src [signed-by=$keyring] $mirror $suite main" ;;
    esac
  done >"$work/apt/sources.list"
}

# wasm_fetch_sources SECONDS PACKAGE=VERSION...: downloads the source packages (within
# SECONDS) and unpacks each into $work/src. The files are checked against the signed source
# index; dpkg-source's own check of the uploader's signature needs the Debian keyring and is
# only a warning, kept in the log.
wasm_fetch_sources() {
  local seconds="$1" package dsc
  shift
  local apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
                  -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
                  -o Acquire::Retries=3 -o Acquire::http::Timeout=60)
  timeout 600 apt-get "${apt_opts[@]}" -qq update
  (cd "$work/src" && timeout "$seconds" apt-get "${apt_opts[@]}" -qq source --download-only "$@")
  for package in "$@"; do
    dsc="$(find "$work/src" -maxdepth 1 -name "${package%%=*}_*.dsc" | head -n 1)"
    [ -n "$dsc" ] || { echo "$tool: the source download failed"; exit 1; }
    (cd "$work/src" && dpkg-source -x "$(basename "$dsc")" >>"$work/unpack.log" 2>&1) ||
      { tail -n 20 "$work/unpack.log"; exit 1; }
  done
}

# The install is whole: mark it so, and hand its folder to the caller.
wasm_finish() {
  touch "$prefix/.complete"
  echo "$tool: built in $((SECONDS - start)) s, $(du -sh "$prefix" | cut -f1)"
  echo "$prefix" >&3
}
