#!/usr/bin/env bash
# OpenCV for the browser build, from Debian's own source package, compiled with Debian's
# emscripten and installed into a cache outside the checkout: $TAZO_WASM_CACHE, by default
# /var/cache/tazo-wasm-opencv (~/.cache/tazo-wasm-opencv where that cannot be made). Each
# install is keyed on the emscripten package, the source versions and every flag below; it is
# reused when it is there and built when it is not (five to seven minutes on two cores). Prints
# the install folder, and nothing else, on its standard output.
#
# The sources come through a private apt configuration (its own deb-src list and package
# lists inside the build folder), so the machine's apt sources and lists stay as they are.
set -euo pipefail
exec 3>&1 1>&2  # only the folder goes to the caller

opencv_version="4.6.0+dfsg-12"
zlib_version="1:1.2.13.dfsg-1"
cache_root="${TAZO_WASM_CACHE:-/var/cache/tazo-wasm-opencv}"
if [ -z "${TAZO_WASM_CACHE:-}" ] && ! mkdir -p "$cache_root" 2>/dev/null; then
  cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/tazo-wasm-opencv"  # not root: the user's own cache
fi
jobs="${TAZO_JOBS:-$(nproc)}"

# -pthread because the app's browser build shares its memory between threads, and every object
# it links must be built for that. OpenCV's own thread pool stays off: its loops run on the
# thread that calls them (the frame loop's or the recogniser's worker), where a pool would wait
# on workers that the browser starts only between frames.
compile_flags="-fexceptions -pthread -msimd128"
# OpenCV rounds with lrint in its inner loops (ORB rounds every sample point of every
# descriptor), and emscripten's lrint is a libc routine rather than an instruction; OpenCV's hook
# for a rounding of one's own gets wasm's nearest-integer instruction instead. Included first by
# OpenCV's sources and by the app's that use its headers (the top CMakeLists.txt).
round_header='#pragma once
#define CV_INLINE_ROUND_DBL(value) return (int)__builtin_rint(value)
#define CV_INLINE_ROUND_FLT(value) return (int)__builtin_rintf(value)'
opencv_args=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_LIST=core,imgproc,features2d,calib3d,video,flann
  -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY
  -DCPU_BASELINE= -DCPU_DISPATCH= -DCV_ENABLE_INTRINSICS=ON
  -DWITH_PTHREADS_PF=OFF -DCV_TRACE=OFF -DENABLE_PIC=FALSE
  -DBUILD_ZLIB=OFF -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF
  -DBUILD_DOCS=OFF -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF
  -DBUILD_opencv_js=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF -DINSTALL_C_EXAMPLES=OFF
  -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_TBB=OFF -DWITH_OPENMP=OFF
  -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF -DWITH_ADE=OFF -DWITH_PROTOBUF=OFF -DWITH_QUIRC=OFF
  -DWITH_VA=OFF -DWITH_VA_INTEL=OFF -DWITH_CUDA=OFF -DWITH_VULKAN=OFF -DWITH_HALIDE=OFF
  -DWITH_OPENVX=OFF -DWITH_OPENGL=OFF -DWITH_GTK=OFF -DWITH_QT=OFF -DWITH_FFMPEG=OFF
  -DWITH_GSTREAMER=OFF -DWITH_V4L=OFF -DWITH_1394=OFF -DWITH_GPHOTO2=OFF -DWITH_JPEG=OFF
  -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF
  -DWITH_OPENEXR=OFF -DWITH_GDAL=OFF -DWITH_GDCM=OFF -DWITH_VTK=OFF -DWITH_IMGCODEC_HDR=OFF
  -DWITH_IMGCODEC_SUNRASTER=OFF -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF
)

# Changes to OpenCV's own wasm code (its universal intrinsics), applied to the source in order;
# each patch says why.
patch_dir="$(cd "$(dirname "$0")/../cmake/wasm/opencv" && pwd)"
patches=("$patch_dir"/*.patch)

emscripten_version="$(dpkg-query -W -f='${Version}' emscripten)"
key="$(printf '%s\n' "$emscripten_version" "$opencv_version" "$zlib_version" "$compile_flags" \
         "$round_header" "${opencv_args[@]}" | cat - "${patches[@]}" | sha256sum | cut -c1-16)"
prefix="$cache_root/opencv-${opencv_version%%+*}-$key"

if [ -f "$prefix/.complete" ]; then
  echo "$prefix" >&3
  exit 0
fi

mkdir -p "$cache_root"
# One build at a time on a machine; a second caller waits and then finds the install.
exec 9>"$cache_root/.lock"
if ! flock -w 1800 9; then
  echo "wasm-opencv: another build has held $cache_root/.lock for 30 minutes"
  exit 1
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix" >&3
  exit 0
fi

start=$SECONDS
echo "wasm-opencv: building OpenCV $opencv_version for wasm into $prefix"
rm -rf "$prefix"
work="$(mktemp -d "$cache_root/build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# apt downloads as its own unprivileged user, which must reach the folders it writes to.
chmod 755 "$work"

# Debian's sources for exactly these versions, through apt's ordinary client.
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work/src"; fi
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# The same mirror that this machine's apt already uses for its packages.
mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || { echo "wasm-opencv: no Debian mirror in this machine's apt sources" >&2; exit 1; }
echo "deb-src [signed-by=$keyring] $mirror bookworm main" \
  >"$work/apt/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
          -o Acquire::Retries=3 -o Acquire::http::Timeout=60)
timeout 600 apt-get "${apt_opts[@]}" -qq update
(cd "$work/src" && timeout 1200 apt-get "${apt_opts[@]}" -qq source --download-only \
   "opencv=$opencv_version" "zlib=$zlib_version")
# The files are checked against the signed source index; dpkg-source's own check of the
# uploader's signature needs the Debian keyring and is only a warning, kept in the log.
for dsc in "$work"/src/opencv_*.dsc "$work"/src/zlib_*.dsc; do
  [ -f "$dsc" ] || { echo "wasm-opencv: the source download failed"; exit 1; }
  (cd "$work/src" && dpkg-source -x "$(basename "$dsc")" >>"$work/unpack.log" 2>&1) ||
    { tail -n 20 "$work/unpack.log"; exit 1; }
done
opencv_src="$(find "$work/src" -maxdepth 1 -type d -name 'opencv-*' | head -n 1)"
for p in "${patches[@]}"; do
  patch -d "$opencv_src" -p1 --forward --quiet <"$p" >>"$work/unpack.log" 2>&1 ||
    { echo "wasm-opencv: $(basename "$p") does not apply"; tail -n 20 "$work/unpack.log"; exit 1; }
done
zlib_src="$(find "$work/src" -maxdepth 1 -type d -name 'zlib-*' | head -n 1)"

mkdir -p "$prefix/include"
printf '%s\n' "$round_header" >"$prefix/include/tazo-cv-round.h"
cv_flags="$compile_flags -include $prefix/include/tazo-cv-round.h"

# zlib: OpenCV's core needs it, and the Debian source carries no copy of its own.
(cd "$zlib_src" &&
   CFLAGS="-O2 $compile_flags" emconfigure ./configure --static >"$work/zlib.log" 2>&1 &&
   timeout 600 emmake make -j "$jobs" libz.a >>"$work/zlib.log" 2>&1) ||
  { tail -n 20 "$work/zlib.log"; exit 1; }
mkdir -p "$prefix/lib" "$prefix/include"
cp "$zlib_src/libz.a" "$prefix/lib/"
cp "$zlib_src/zlib.h" "$zlib_src/zconf.h" "$prefix/include/"

timeout 1800 emcmake cmake -S "$opencv_src" -B "$work/opencv-build" -G Ninja \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_C_FLAGS="$cv_flags" -DCMAKE_CXX_FLAGS="$cv_flags" \
  -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
  "${opencv_args[@]}" >"$work/configure.log" 2>&1 ||
  { tail -n 40 "$work/configure.log"; exit 1; }
timeout 3600 cmake --build "$work/opencv-build" -j "$jobs" >"$work/build.log" 2>&1 ||
  { grep -E "error|FAILED" "$work/build.log" | head -n 40; exit 1; }
cmake --install "$work/opencv-build" >/dev/null

# Cascade classifiers are data for a module not built here.
rm -rf "$prefix/share/opencv4/haarcascades" "$prefix/share/opencv4/lbpcascades"
touch "$prefix/.complete"
echo "wasm-opencv: built in $((SECONDS - start)) s, $(du -sh "$prefix" | cut -f1)"
echo "$prefix" >&3
