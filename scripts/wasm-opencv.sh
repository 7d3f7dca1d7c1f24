#!/usr/bin/env bash
# OpenCV for the browser build, from Debian's own source package, compiled with Debian's
# emscripten and installed into a cache outside the checkout: $TAZO_WASM_CACHE, by default
# /var/cache/tazo-wasm-opencv (~/.cache/tazo-wasm-opencv where that cannot be made). Each
# install is keyed on the emscripten package, the source versions and every flag below; it is
# reused when it is there and built when it is not (five to seven minutes on two cores). Prints
# the install folder, and nothing else, on its standard output.
#
# The sources come through a private apt configuration, so the machine's apt sources and lists
# stay as they are (scripts/lib/wasm-cache.sh, shared with scripts/wasm-freetype.sh).
set -euo pipefail
exec 3>&1 1>&2  # only the folder goes to the caller

tool=wasm-opencv
# shellcheck source=lib/wasm-cache.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/wasm-cache.sh"
opencv_version="4.6.0+dfsg-12"
zlib_version="1:1.2.13.dfsg-1"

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

emscripten_version="$(dpkg-query -W -f='${Version}' emscripten)"
key="$(printf '%s\n' "$emscripten_version" "$opencv_version" "$zlib_version" "$compile_flags" \
         "$round_header" "${opencv_args[@]}" | sha256sum | cut -c1-16)"
prefix="$cache_root/opencv-${opencv_version%%+*}-$key"

wasm_reuse
wasm_lock .lock 30
wasm_begin "OpenCV $opencv_version"
# Debian's sources for exactly these versions, through apt's ordinary client.
wasm_apt_sources bookworm
wasm_fetch_sources 1200 "opencv=$opencv_version" "zlib=$zlib_version"
opencv_src="$(find "$work/src" -maxdepth 1 -type d -name 'opencv-*' | head -n 1)"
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
wasm_finish
