#!/usr/bin/env bash
# Every combination of the build options configures, on every toolchain the
# scripts use; every native combination with the tests off builds, and with
# the tests on, its benchmarks. The builds share one tree that is
# reconfigured from one combination to the next, so each compiles only what
# the previous ones did not (the tests themselves are built by the native,
# sanitizer and cross stages).
# A new option() in CMakeLists.txt fails here until this script knows it.
# usage: scripts/check-options.sh [BUILD_DIR]   (default: build/options)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
base="${1:-$root/build/options}"
jobs="${QX_JOBS:-$(nproc)}"

# The options that choose what is built, and those that choose how.
features=(QX_TESTS QX_TOOLS QX_BENCH QX_DEVICE_COST)
how=(QX_WERROR QX_FUZZ QX_SANITIZE)
mapfile -t declared < <(sed -nE 's/^ *option\((QX_[A-Z0-9_]+) .*/\1/p; s/^ *set\((QX_[A-Z0-9_]+) .* CACHE .*/\1/p' \
  "$root/CMakeLists.txt")
for o in "${declared[@]}"; do
  [[ " ${features[*]} ${how[*]} " == *" $o "* ]] ||
    { echo "check-options: $o is not combined here (scripts/check-options.sh)" >&2; exit 1; }
done

# combos TOOLCHAIN EXTRA...: one line per combination of the features, the
# toolchain's fixed arguments first. The benchmarks need Google Benchmark,
# which only this machine's build has.
combos() {
  local toolchain="$1" n i o line
  shift
  n=${#features[@]}
  for ((i = 0; i < (1 << n); ++i)); do
    line="$toolchain"
    for ((o = 0; o < n; ++o)); do
      line+=" -D${features[o]}=$(((i >> o) & 1 ? 1 : 0))"
    done
    [[ "$toolchain" != native* && "$line" == *QX_BENCH=1* ]] && continue
    echo "$line${*:+ $*}"
  done
}

mkdir -p "$(dirname "$base")"
{
  combos native
  combos aarch64 "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-aarch64.cmake"
  combos armhf "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-armhf.cmake"
  combos native-asan "-DQX_SANITIZE=address,undefined" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  combos native-tsan -DQX_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo
  combos native-fuzz -DQX_FUZZ=ON "-DQX_SANITIZE=address,undefined" -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo
} >"$base.list"

# Each configure in a fresh tree of its own, side by side.
rm -rf "$base"
mkdir -p "$base"
configure_one() {
  local base="$1" root="$2" name="$3-$4" toolchain="$4"
  shift 4
  if ! cmake -S "$root" -B "$base/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" \
      >"$base/$name.log" 2>&1; then
    echo "check-options: $toolchain $* does not configure:" >&2
    tail -20 "$base/$name.log" >&2
    return 1
  fi
}
export -f configure_one
total=$(wc -l <"$base.list")
if ! nl -w1 -s' ' "$base.list" | xargs -P "$jobs" -L 1 bash -c 'configure_one "$@"' _ "$base" "$root"; then
  echo "check-options: some combinations do not configure" >&2
  exit 1
fi
echo "check-options: $total combinations configure"

# The native combinations, built one after another in one tree: those
# without tests whole; with tests, only the benchmarks (the test stages build
# the tests, and the tree holds every object the benchmarks need by then).
tree="$base/build"
built=0
while read -r toolchain args; do
  [[ "$toolchain" == native ]] || continue
  targets=()
  if [[ "$args" == *QX_TESTS=1* ]]; then
    [[ "$args" == *QX_BENCH=1* ]] || continue
    targets=(--target bench/all)
  fi
  read -ra flags <<<"$args"
  cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release "${flags[@]}" >"$tree.log" 2>&1 ||
    { cat "$tree.log" >&2; exit 1; }
  if ! cmake --build "$tree" -j "$jobs" "${targets[@]}" >"$tree.log" 2>&1; then
    grep -E -B2 -A8 'FAILED|error' "$tree.log" | head -40 >&2
    echo "check-options: $args does not build${targets[*]:+ (${targets[*]})}" >&2
    exit 1
  fi
  built=$((built + 1))
done < <(grep -v 'QX_TESTS=1' "$base.list"; grep 'QX_TESTS=1' "$base.list")
echo "check-options: $built native combinations build (with tests: their benchmarks)"
