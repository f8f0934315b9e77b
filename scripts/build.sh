#!/usr/bin/env bash
# Builds the plug-in for one target: native | aarch64 | armhf | asan | tsan | fuzz
# usage: scripts/build.sh TARGET [extra cmake args...]
# Warnings fail every build; QX_WERROR=OFF in the environment lists them all instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:-native}"; shift || true
jobs="${QX_JOBS:-$(nproc)}"
dir="$root/build/$target"
args=(-S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DQX_WERROR=${QX_WERROR:-ON}")
case "$target" in
  native) ;;
  aarch64) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64.cmake" -DQX_TOOLS=OFF) ;;
  armhf) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" -DQX_TOOLS=OFF) ;;
  asan) args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DQX_SANITIZE=address,undefined" -DQX_TOOLS=OFF) ;;
  tsan) args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_SANITIZE=thread -DQX_TOOLS=OFF) ;;
  fuzz) args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
               -DQX_FUZZ=ON -DQX_TESTS=OFF "-DQX_SANITIZE=address,undefined") ;;
  bench) args+=(-DQX_BENCH=ON) ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac
cmake "${args[@]}" "$@" >/dev/null
cmake --build "$dir" -j "$jobs" ${QX_BUILD_TARGETS:+--target $QX_BUILD_TARGETS}
echo "$dir"
