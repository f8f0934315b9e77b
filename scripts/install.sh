#!/usr/bin/env bash
# Puts quorlix-host on PATH: builds it (without the tests, in build/main-native,
# as scripts/main.sh does) unless it is built already, and copies it into
# ~/.local/bin, or into BIN_FOLDER.
# usage: scripts/install.sh [BIN_FOLDER]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$HOME/.local/bin}"
host="$root/build/main-native/tools/cli/quorlix-host"
if [[ ! -x "$host" ]]; then
  "$root/scripts/install-deps.sh" --main
  cmake -S "$root" -B "$root/build/main-native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF >/dev/null
  cmake --build "$root/build/main-native" -j "${QX_JOBS:-$(nproc)}" --target quorlix-host >/dev/null
fi
mkdir -p "$bin"
install -m 0755 "$host" "$bin/quorlix-host"
echo "installed $bin/quorlix-host ($("$bin/quorlix-host" --version))"
case ":$PATH:" in
  *":$bin:"*) ;;
  *) echo "$bin is not on PATH: add  export PATH=\"$bin:\$PATH\"  to ~/.profile" ;;
esac
