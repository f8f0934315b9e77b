#!/usr/bin/env bash
# Runs every test: the format and tidy gate, the build option combinations,
# native, native under ASan+UBSan, the TSan stress tests, aarch64 and armhf
# under qemu-user, the library checks, the libraries under an older C library
# and short fuzz runs. Every stage runs even after another
# fails; a table of all stages closes the output, and any failure fails it.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
start=$SECONDS

names=()
results=()
times=()
# stage NAME COMMAND...: runs one stage in a subshell with errexit, so its
# first failing command ends that stage only.
stage() {
  local name="$1"; shift
  local began=$SECONDS
  echo; echo "=== $name ($((SECONDS - start)) s)"
  (set -eo pipefail; "$@")
  if (($? == 0)); then results+=(pass); else results+=(FAIL); fi
  names+=("$name")
  times+=($((SECONDS - began)))
}

ctest_in() { (cd "$1" && ctest --output-on-failure -j "$QX_JOBS" --timeout 600); }

deps() { scripts/install-deps.sh; }
lint() { scripts/lint.sh; }
options() { scripts/check-options.sh; }
native() { scripts/build.sh native && ctest_in build/native; }
asan() {
  scripts/build.sh asan
  # The runtime's __tls_get_addr hook (GCC 12) takes a dynamic TLS block
  # that happens to sit 16 bytes into a page for an old glibc header and
  # reads garbage bounds from before it; the leak tracer then dies at exit in
  # tests that load other plug-ins, depending only on where malloc put the
  # block (so on the checkout's path). Dynamic TLS is heap memory that the
  # threads' own descriptors reach, so leaks are still found without it.
  ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest_in build/asan
}
tsan() {
  QX_BUILD_TARGETS=quorlix_unit_tests scripts/build.sh tsan
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    build/tsan/tests/quorlix_unit_tests --gtest_filter='*Stress*:*Churn*:*Thread*'
}
cross() { scripts/build.sh "$1" && ctest_in "build/$1"; }
libraries() {
  local t
  for t in native aarch64 armhf; do
    scripts/check-library.sh "build/$t/Quorlix.so"
    scripts/check-library.sh "build/$t/lv2-bundle/Quorlix.lv2/Quorlix.so" lv2_descriptor
  done
}
oldlibc() { tests/oldlibc/run.sh; }
fuzz() { scripts/fuzz.sh "${QX_FUZZ_SECONDS:-45}"; }

# Every stage's builds, CTest, clang-tidy and fuzzing take this many cores.
export QX_JOBS="${QX_JOBS:-$(nproc)}"
stage "dependencies" deps
stage "format and tidy" lint
stage "build option combinations" options
stage "native build and tests" native
stage "AddressSanitizer + UndefinedBehaviorSanitizer" asan
stage "ThreadSanitizer stress tests" tsan
stage "aarch64 under qemu" cross aarch64
stage "armhf under qemu" cross armhf
stage "exported symbols and needed libraries" libraries
stage "the libraries under Debian 11's C library" oldlibc
stage "fuzzing" fuzz

echo
echo "=== summary ($((SECONDS - start)) s)"
failed=0
for i in "${!names[@]}"; do
  printf '%-6s %5d s  %s\n' "${results[$i]}" "${times[$i]}" "${names[$i]}"
  [[ "${results[$i]}" == pass ]] || failed=1
done
exit $failed
