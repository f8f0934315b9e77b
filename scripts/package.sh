#!/usr/bin/env bash
# Device packages: a plug-in folder ready to copy to the device, and a
# tarball of it, for aarch64 and armhf.
#
#   scripts/package.sh [OUT]                   build both targets and pack them
#                                              (default OUT: out/packages)
#   scripts/package.sh --one ARCH PLUGIN.so OUT
#                                              pack one already built plug-in
#   scripts/package.sh --lv2 ARCH BUNDLE OUT   pack one built LV2 bundle
#
# Each package holds:
#   Quorlix/Quorlix.so
#   Quorlix/Content/Samples/      (empty: the plug-in's own sample folder)
#   Quorlix/Where the samples go.txt
# and beside it an LV2 bundle tarball (Quorlix-VERSION-linux-ARCH-lv2.tar.gz):
#   Quorlix.lv2/manifest.ttl, Quorlix.ttl, Quorlix.so
#   Quorlix.lv2/Content/Samples/  (empty: the bundle's own sample folder)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
version="$(sed -n 's/^project(Quorlix VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
version="${version:-0}"

# pack ARCH PLUGIN OUT: stages OUT/ARCH/Quorlix and writes the tarball;
# prints the tarball's path.
pack() {
  local arch="$1" plugin="$2" out="$3"
  [[ -f "$plugin" ]] || { echo "package: no plug-in at $plugin" >&2; return 1; }
  local stage="$out/$arch"
  rm -rf "$stage"
  mkdir -p "$stage/Quorlix/Content/Samples"
  cp "$plugin" "$stage/Quorlix/Quorlix.so"
  chmod 0755 "$stage/Quorlix/Quorlix.so"
  cat > "$stage/Quorlix/Where the samples go.txt" <<EOF
Quorlix $version for $arch Linux: a VST 2.4 sample-slicing instrument.

Install: copy this Quorlix folder into the device's plug-ins folder, so that
the library is for example  /media/MyDrive/Plugins/Quorlix/Quorlix.so

Samples: Quorlix plays the .wav files of two folders, sorted by name (at most
127 files; sub-folders are not searched):
  1. "Quorlix Samples" beside the plug-ins folder, for the example above
     /media/MyDrive/Quorlix Samples/
  2. Content/Samples inside this folder
     /media/MyDrive/Plugins/Quorlix/Content/Samples/
The Sample parameter chooses: 0 is the built-in "Demo Loop 92", 1 the first
file, 2 the second, and so on. Files added later are found the next time the
sample changes. WAV files with integer PCM or float data, mono or stereo, are
read; the first 32 seconds of each are used.
EOF
  local tarball="$out/Quorlix-$version-linux-$arch.tar.gz"
  tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$tarball" Quorlix
  echo "$tarball"
}

# pack_lv2 ARCH BUNDLE OUT: writes the bundle's tarball; prints its path.
pack_lv2() {
  local arch="$1" bundle="$2" out="$3"
  local f
  for f in manifest.ttl Quorlix.ttl Quorlix.so; do
    [[ -f "$bundle/$f" ]] || { echo "package: no $f in $bundle" >&2; return 1; }
  done
  local stage="$out/$arch-lv2"
  rm -rf "$stage"
  mkdir -p "$stage/Quorlix.lv2/Content/Samples"
  cp "$bundle/manifest.ttl" "$bundle/Quorlix.ttl" "$bundle/Quorlix.so" "$stage/Quorlix.lv2/"
  chmod 0644 "$stage/Quorlix.lv2/"*.ttl
  chmod 0755 "$stage/Quorlix.lv2/Quorlix.so"
  local tarball="$out/Quorlix-$version-linux-$arch-lv2.tar.gz"
  tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$tarball" Quorlix.lv2
  echo "$tarball"
}

if [[ "${1:-}" == "--lv2" ]]; then
  [[ $# -eq 4 ]] || { echo "usage: $0 --lv2 ARCH BUNDLE OUT" >&2; exit 2; }
  mkdir -p "$4"
  pack_lv2 "$2" "$3" "$(cd "$4" && pwd)"
  exit 0
fi

if [[ "${1:-}" == "--one" ]]; then
  [[ $# -eq 4 ]] || { echo "usage: $0 --one ARCH PLUGIN.so OUT" >&2; exit 2; }
  mkdir -p "$4"
  pack "$2" "$3" "$(cd "$4" && pwd)"
  exit 0
fi

out="${1:-$root/out/packages}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
for arch in aarch64 armhf; do
  echo "building $arch..." >&2
  "$root/scripts/build.sh" "$arch" >/dev/null
  tarball="$(pack "$arch" "$root/build/$arch/Quorlix.so" "$out")"
  echo "$arch: $out/$arch/Quorlix/  and  $tarball"
  echo "$arch LV2: $(pack_lv2 "$arch" "$root/build/$arch/lv2-bundle/Quorlix.lv2" "$out")"
done
