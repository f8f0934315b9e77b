#!/usr/bin/env bash
# The main job: builds Quorlix for the two devices and this machine, shows
# the host's view of the plug-in, renders a preview on the demo loop and
# packs the device folders.
# usage: scripts/main.sh [OUTPUT_FOLDER]   (default: out)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
out="${1:-$root/out}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
QX_WITH_ARDOUR=0 scripts/install-deps.sh
for t in native aarch64 armhf; do
  echo "building $t..." >&2
  scripts/build.sh "$t" >/dev/null
  scripts/check-library.sh "build/$t/Quorlix.so"
  scripts/check-library.sh "build/$t/lv2-bundle/Quorlix.lv2/Quorlix.so" lv2_descriptor
done
echo
build/native/tools/cli/quorlix-host info build/native/Quorlix.so
echo
QX_BUILD_DIR="$root/build/native" scripts/preview.sh "$out/preview"
echo
for t in aarch64 armhf; do
  scripts/package.sh --one "$t" "build/$t/Quorlix.so" "$out/packages" >/dev/null
done
for t in native aarch64 armhf; do
  arch="$t"; [[ "$t" == native ]] && arch="$(uname -m)"
  scripts/package.sh --lv2 "$arch" "build/$t/lv2-bundle/Quorlix.lv2" "$out/packages" >/dev/null
done
echo "device packages and LV2 bundles: $out/packages"
ls -1 "$out/packages"/*.tar.gz
