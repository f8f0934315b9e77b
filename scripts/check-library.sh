#!/usr/bin/env bash
# Checks a built Quorlix.so: exports only its entry point (VSTPluginMain,
# or the one given: lv2_descriptor for the LV2 bundle's library), needs only
# the C, math, threads and dynamic-loader libraries.
# usage: scripts/check-library.sh LIBRARY [ENTRY]
set -euo pipefail
lib="$1"
entry="${2:-VSTPluginMain}"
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
echo "ok $lib ($(file -b "$lib" | cut -d, -f1-2)); needs: $(echo $needed)"
