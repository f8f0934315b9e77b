#!/usr/bin/env bash
# Packs a built plug-in as a device package, unpacks the tarball into a
# fresh folder, checks its layout and runs quorlix-probe on the unpacked
# plug-in (under the emulator, when one is given).
# usage: tests/package/check.sh ARCH PLUGIN.so PROBE [EMULATOR ARGS...]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
arch="$1" plugin="$2" probe="$3"
shift 3
base="${QX_TEST_TMP:-/tmp}"
mkdir -p "$base"
work="$(mktemp -d "$base/package-XXXXXX")"
trap 'rm -rf "$work"' EXIT

tarball="$("$root/scripts/package.sh" --one "$arch" "$plugin" "$work/out")"
mkdir "$work/device"
tar -C "$work/device" -xzf "$tarball"

fail() { echo "package check: $*" >&2; exit 1; }
[[ -f "$work/device/Quorlix/Quorlix.so" ]] || fail "no Quorlix/Quorlix.so in $tarball"
[[ -d "$work/device/Quorlix/Content/Samples" ]] || fail "no Quorlix/Content/Samples in $tarball"
[[ -z "$(ls -A "$work/device/Quorlix/Content/Samples")" ]] || fail "Content/Samples is not empty"
[[ -s "$work/device/Quorlix/Where the samples go.txt" ]] || fail "no text on where samples go"
cmp -s "$plugin" "$work/device/Quorlix/Quorlix.so" || fail "the packed library differs from $plugin"
listed="$(tar -tzf "$tarball" | sort | tr '\n' ' ')"
expected="Quorlix/ Quorlix/Content/ Quorlix/Content/Samples/ Quorlix/Quorlix.so Quorlix/Where the samples go.txt "
[[ "$listed" == "$expected" ]] || fail "unexpected entries: $listed"

# Nothing points the plug-in at its folder: it must find it from where the
# library lies.
env -u MPC_PLUGIN_FOLDER "$@" "$probe" "$work/device/Quorlix/Quorlix.so"
