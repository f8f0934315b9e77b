#!/usr/bin/env bash
# The main job: builds Quorlix for the two devices and this machine, shows
# the host's view of the plug-in, renders a preview on the demo loop and
# packs the device folders. It installs only what this needs (compilers,
# CMake, Ninja, libsndfile, CLI11, the LV2 headers and lilv; through sudo when not
# run as root, and it says so first) and builds without the tests, in
# build/main-*.
# usage: scripts/main.sh [OUTPUT_FOLDER]   (default: out)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
out="${1:-$root/out}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
scripts/install-deps.sh --main
jobs="${QX_JOBS:-$(nproc)}"
for t in native aarch64 armhf; do
  echo "building $t..." >&2
  args=(-S "$root" -B "build/main-$t" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF)
  [[ "$t" == native ]] || args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$t.cmake" -DQX_TOOLS=OFF)
  cmake "${args[@]}" >/dev/null
  cmake --build "build/main-$t" -j "$jobs" >/dev/null
  scripts/check-library.sh "build/main-$t/Quorlix.so"
  scripts/check-library.sh "build/main-$t/lv2-bundle/Quorlix.lv2/Quorlix.so" lv2_descriptor
done
echo
build/main-native/tools/cli/quorlix-host info build/main-native/Quorlix.so
echo
# The LV2 bundle as a host finds it (its parameters are the ones above).
build/main-native/tools/cli/quorlix-host info build/main-native/lv2-bundle/Quorlix.lv2 | sed '/^Descriptor/,$d'
echo
QX_BUILD_DIR="$root/build/main-native" scripts/preview.sh "$out/preview"
echo
for t in aarch64 armhf; do
  scripts/package.sh --one "$t" "build/main-$t/Quorlix.so" "$out/packages" >/dev/null
done
for t in native aarch64 armhf; do
  arch="$t"; [[ "$t" == native ]] && arch="$(uname -m)"
  scripts/package.sh --lv2 "$arch" "build/main-$t/lv2-bundle/Quorlix.lv2" "$out/packages" >/dev/null
done
echo "device packages and LV2 bundles (uname -m on the device says which: aarch64, or armv7l for armhf): $out/packages"
ls -1 "$out/packages"/*.tar.gz
echo
echo "quorlix-host: build/main-native/tools/cli/quorlix-host (scripts/install.sh puts it in ~/.local/bin, and the plug-ins in ~/.lv2 and ~/.vst)"
