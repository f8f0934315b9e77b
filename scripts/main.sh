#!/usr/bin/env bash
# The main job: builds Quorlix for the two devices and this machine, shows
# the host's view of the plug-in, and renders a preview on the demo loop.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
QX_WITH_ARDOUR=0 scripts/install-deps.sh
for t in native aarch64 armhf; do
  echo "building $t..." >&2
  scripts/build.sh "$t" >/dev/null
  scripts/check-library.sh "build/$t/Quorlix.so"
done
echo
build/native/tools/cli/quorlix-host info build/native/Quorlix.so
if [[ -x scripts/preview.sh ]]; then
  echo
  scripts/preview.sh "${1:-$root/out/preview}"
fi
