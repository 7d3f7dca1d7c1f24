#!/usr/bin/env bash
# FreeType for the browser build's renderer, from Debian's own source package, compiled with
# Debian's emscripten (whose "ports" would download from the internet) and installed into a
# cache outside the checkout: $TAZO_WASM_CACHE, by default /var/cache/tazo-wasm-opencv
# (~/.cache/tazo-wasm-opencv where that cannot be made), beside OpenCV. Each install is keyed
# on the emscripten package, the source version and every flag below; it is reused when it is
# there and built when it is not (well under a minute). Prints the install folder, and nothing
# else, on its standard output.
#
# The sources come through a private apt configuration, as scripts/wasm-opencv.sh does
# (scripts/lib/wasm-cache.sh).
set -euo pipefail
exec 3>&1 1>&2  # only the folder goes to the caller

tool=wasm-freetype
# shellcheck source=lib/wasm-cache.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/wasm-cache.sh"
freetype_version="2.12.1+dfsg-5+deb12u4"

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

wasm_reuse
wasm_lock .freetype.lock 15
wasm_begin "FreeType $freetype_version"
# The point releases carry FreeType's security fixes; the security archive has them first.
wasm_apt_sources bookworm bookworm-updates bookworm-security
wasm_fetch_sources 600 "freetype=$freetype_version"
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
wasm_finish
