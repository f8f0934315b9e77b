#!/usr/bin/env bash
# Runs every test: native, native under ASan+UBSan, the TSan stress tests,
# aarch64 and armhf under qemu-user, the library checks and short fuzz runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
start=$SECONDS
step() { echo; echo "=== $* ($((SECONDS - start)) s)"; }

step "dependencies"
scripts/install-deps.sh

export QX_JOBS="${QX_JOBS:-$(nproc)}"
ctest_in() { (cd "$1" && ctest --output-on-failure -j "$QX_JOBS" --timeout 600); }

step "native build and tests"
scripts/build.sh native
ctest_in build/native

step "AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest_in build/asan

step "ThreadSanitizer stress tests"
QX_BUILD_TARGETS=quorlix_unit_tests scripts/build.sh tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  build/tsan/tests/quorlix_unit_tests --gtest_filter='*Stress*:*Churn*:*Thread*'

step "aarch64 under qemu"
scripts/build.sh aarch64
ctest_in build/aarch64

step "armhf under qemu"
scripts/build.sh armhf
ctest_in build/armhf

step "exported symbols and needed libraries"
for t in native aarch64 armhf; do
  scripts/check-library.sh "build/$t/Quorlix.so"
  scripts/check-library.sh "build/$t/lv2-bundle/Quorlix.lv2/Quorlix.so" lv2_descriptor
done

step "fuzzing"
scripts/fuzz.sh "${QX_FUZZ_SECONDS:-45}"

step "done in $((SECONDS - start)) s"
