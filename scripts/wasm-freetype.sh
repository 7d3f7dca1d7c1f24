#!/usr/bin/env bash
# FreeType for the browser build's renderer, from Debian's own source package, compiled with
# Debian's emscripten (whose "ports" would download from the internet) and installed into a
# cache outside the checkout: $TAZO_WASM_CACHE, by default /var/cache/tazo-wasm-opencv
# (~/.cache/tazo-wasm-opencv where that cannot be made), beside OpenCV. Each install is keyed
# on the emscripten package, the source version and every flag below; it is reused when it is
# there and built when it is not (well under a minute). Prints the install folder, and nothing
# else, on its standard output.
#
# The sources come through a private apt configuration (its own deb-src list and package lists
# inside the build folder), as scripts/wasm-opencv.sh does.
set -euo pipefail
exec 3>&1 1>&2  # only the folder goes to the caller

freetype_version="2.12.1+dfsg-5+deb12u4"
cache_root="${TAZO_WASM_CACHE:-/var/cache/tazo-wasm-opencv}"
if [ -z "${TAZO_WASM_CACHE:-}" ] && ! mkdir -p "$cache_root" 2>/dev/null; then
  cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/tazo-wasm-opencv"
fi
jobs="${TAZO_JOBS:-$(nproc)}"

# -pthread: every object of the app's browser build shares its memory between threads.
compile_flags="-O2 -pthread"
# The renderer reads TrueType and OpenType faces from memory, nothing else: no compressed
# bitmap fonts (zlib, bzip2), no colour glyphs (libpng), no shaping (HarfBuzz), no WOFF2.
freetype_args=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DFT_DISABLE_ZLIB=TRUE -DFT_DISABLE_BZIP2=TRUE -DFT_DISABLE_PNG=TRUE
  -DFT_DISABLE_HARFBUZZ=TRUE -DFT_DISABLE_BROTLI=TRUE
  # Its header checks link a test program, which fails under emscripten; emscripten's libc
  # has both headers, and FreeType's file reading uses them.
  -DHAVE_UNISTD_H=1 -DHAVE_FCNTL_H=1
)
# FT_DISABLE_ZLIB only drops the system's zlib: FreeType then compiles its own copy into its
# gzip module, whose global zlib symbols clash with those of OpenCV's zlib in the app's page.
# The renderer reads no compressed fonts, so the gzip module goes (and the key says so).
source_edits="ftoption.h: no FT_CONFIG_OPTION_USE_ZLIB"

emscripten_version="$(dpkg-query -W -f='${Version}' emscripten)"
key="$(printf '%s\n' "$emscripten_version" "$freetype_version" "$compile_flags" "${freetype_args[@]}" \
         "$source_edits" |
         sha256sum | cut -c1-16)"
prefix="$cache_root/freetype-${freetype_version%%+*}-$key"

if [ -f "$prefix/.complete" ]; then
  echo "$prefix" >&3
  exit 0
fi

mkdir -p "$cache_root"
# One build at a time on a machine; a second caller waits and then finds the install.
exec 9>"$cache_root/.freetype.lock"
if ! flock -w 900 9; then
  echo "wasm-freetype: another build has held $cache_root/.freetype.lock for 15 minutes"
  exit 1
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix" >&3
  exit 0
fi

start=$SECONDS
echo "wasm-freetype: building FreeType $freetype_version for wasm into $prefix"
rm -rf "$prefix"
work="$(mktemp -d "$cache_root/build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt downloads as its own unprivileged user

mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work/src"; fi
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || { echo "wasm-freetype: no Debian mirror in this machine's apt sources"; exit 1; }
# The point releases carry FreeType's security fixes; the security archive has them first.
security=$(awk '/^URIs:/ && /security/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$security" ] || security="${mirror%/debian}/debian-security"
{
  echo "deb-src [signed-by=$keyring] $mirror bookworm main"
  echo "deb-src [signed-by=$keyring] $mirror bookworm-updates main"
  echo "deb-src [signed-by=$keyring] $security bookworm-security main"
} >"$work/apt/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
          -o Acquire::Retries=3 -o Acquire::http::Timeout=60)
timeout 600 apt-get "${apt_opts[@]}" -qq update
(cd "$work/src" && timeout 600 apt-get "${apt_opts[@]}" -qq source --download-only \
   "freetype=$freetype_version")
dsc="$(find "$work/src" -maxdepth 1 -name 'freetype_*.dsc' | head -n 1)"
[ -n "$dsc" ] || { echo "wasm-freetype: the source download failed"; exit 1; }
(cd "$work/src" && dpkg-source -x "$(basename "$dsc")" >>"$work/unpack.log" 2>&1) ||
  { tail -n 20 "$work/unpack.log"; exit 1; }
src="$(find "$work/src" -maxdepth 1 -type d -name 'freetype-*' | head -n 1)"
sed -i 's|^#define FT_CONFIG_OPTION_USE_ZLIB$|/* #undef FT_CONFIG_OPTION_USE_ZLIB */|' \
  "$src/include/freetype/config/ftoption.h"
grep -q '^#define FT_CONFIG_OPTION_USE_ZLIB' "$src/include/freetype/config/ftoption.h" &&
  { echo "wasm-freetype: could not take zlib out of ftoption.h"; exit 1; }

timeout 600 emcmake cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_C_FLAGS="$compile_flags" "${freetype_args[@]}" \
  >"$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log"; exit 1; }
timeout 1200 cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
  { grep -E "error|FAILED" "$work/build.log" | head -n 40; exit 1; }
cmake --install "$work/build" >/dev/null
[ -f "$prefix/lib/libfreetype.a" ] && [ -f "$prefix/include/freetype2/ft2build.h" ] ||
  { echo "wasm-freetype: the install lacks libfreetype.a or its headers"; exit 1; }
touch "$prefix/.complete"
echo "wasm-freetype: built in $((SECONDS - start)) s, $(du -sh "$prefix" | cut -f1)"
echo "$prefix" >&3
