#!/usr/bin/env bash
# Checks a built Quorlix.so: exports only its entry point (VSTPluginMain,
# or the one given: lv2_descriptor for the LV2 bundle's library), needs only
# the C, math, threads and dynamic-loader libraries, and asks them for no
# version above the C-library baseline (GLIBC_2.17, cmake/GlibcBaseline.cmake)
# and for none of the C++ or GCC runtime's (those are linked in).
# usage: scripts/check-library.sh LIBRARY [ENTRY]
set -euo pipefail
lib="$1"
entry="${2:-VSTPluginMain}"
baseline="${QX_GLIBC_BASELINE:-2.17}"
exports=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
if [[ "$exports" != "$entry" ]]; then
  echo "FAIL $lib exports: $(echo $exports)" >&2; exit 1
fi
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
  case "$n" in
    libc.so.*|libm.so.*|libpthread.so.*|libdl.so.*|ld-linux*) ;;
    *) echo "FAIL $lib needs $n" >&2; exit 1 ;;
  esac
done
# The versions the library asks for (its version-needs section), and the
# symbols that ask for the ones it must not.
versions=$(readelf -V -W "$lib" | sed -n '/\.gnu\.version_r/,$ s/.* Name: \([^ ]*\) .*/\1/p' | sort -u -V)
highest=$(grep '^GLIBC_[0-9]' <<<"$versions" | tail -n1 || true)
bad=()
for v in $versions; do
  case "$v" in
    GLIBC_[0-9]*)
      top=$(printf '%s\n' "${v#GLIBC_}" "$baseline" | sort -V | tail -n1)
      [[ "$top" == "$baseline" ]] || bad+=("$v") ;;
    *) bad+=("$v") ;;
  esac
done
if ((${#bad[@]})); then
  echo "FAIL $lib asks for versions above GLIBC_$baseline (highest C-library version: ${highest:-none}):" >&2
  for v in "${bad[@]}"; do
    echo "  $v: $(readelf --dyn-syms -W "$lib" | awk -v v="@$v" 'index($8, v) {sub(/@.*/, "", $8); print $8}' |
      sort -u | tr '\n' ' ')" >&2
  done
  exit 1
fi
echo "ok $lib ($(file -b "$lib" | cut -d, -f1-2)); needs: $(echo $needed); highest version: ${highest:-none}"
