#!/usr/bin/env bash
# Installs Quorlix for this desktop: quorlix-host on PATH (~/.local/bin, or
# BIN_FOLDER), the LV2 bundle where LV2 hosts look (~/.lv2/Quorlix.lv2) and
# the VST 2.4 library where Linux VST hosts look (~/.vst/Quorlix/Quorlix.so).
# Builds them first (without the tests, in build/main-native, as
# scripts/main.sh does) unless they are built already. Files a user put into
# an installed copy (its Content/Samples) stay.
# usage: scripts/install.sh [BIN_FOLDER]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$HOME/.local/bin}"
build="$root/build/main-native"
host="$build/tools/cli/quorlix-host"
vst="$build/Quorlix.so"
bundle="$build/lv2-bundle/Quorlix.lv2"
if [[ ! -x "$host" || ! -f "$vst" || ! -f "$bundle/Quorlix.so" || ! -f "$bundle/manifest.ttl" ]]; then
  "$root/scripts/install-deps.sh" --main
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF >/dev/null
  cmake --build "$build" -j "${QX_JOBS:-$(nproc)}" >/dev/null
fi

mkdir -p "$bin"
install -m 0755 "$host" "$bin/quorlix-host"
echo "installed $bin/quorlix-host ($("$bin/quorlix-host" --version))"
case ":$PATH:" in
  *":$bin:"*) ;;
  *) echo "  $bin is not on PATH: add  export PATH=\"$bin:\$PATH\"  to ~/.profile" ;;
esac

lv2="$HOME/.lv2/Quorlix.lv2"
mkdir -p "$lv2"
install -m 0644 "$bundle/manifest.ttl" "$bundle/Quorlix.ttl" "$lv2/"
install -m 0755 "$bundle/Quorlix.so" "$lv2/Quorlix.so"
echo "installed the LV2 plug-in urn:korvath:quorlix in $lv2 (LV2 hosts read ~/.lv2)"

vstdir="$HOME/.vst/Quorlix"
mkdir -p "$vstdir"
install -m 0755 "$vst" "$vstdir/Quorlix.so"
echo "installed the VST 2.4 plug-in in $vstdir/Quorlix.so (Linux VST hosts read ~/.vst)"
echo "  both list the .wav files of $HOME/Quorlix Samples and of their own Content/Samples"
