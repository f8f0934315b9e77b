#!/usr/bin/env bash
# The lint gate sees what the builds compile: in a copy of the tree, a
# product source git has never seen, a free function named in camelBack and
# a fault in the NEON kernels (which only the ARM builds compile) must each
# fail scripts/lint.sh, and the copy without them must pass.
# Only the units involved are tidied.
# usage: tests/lint/check.sh   (exit 77 without clang-tidy-14 or the cross compilers)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
for tool in clang-tidy-14 clang-format-14 aarch64-linux-gnu-g++ arm-linux-gnueabihf-g++; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
base="${QX_TEST_TMP:-/tmp}"
mkdir -p "$base"
copy="$(mktemp -d "$base/lint-XXXXXX")"
trap 'rm -rf "$copy"' EXIT

# The working tree as it is, committed in a repository of its own.
(cd "$root" && git ls-files --cached --others --exclude-standard -z |
  xargs -0 sh -c 'for f; do [ -f "$f" ] && printf "%s\0" "$f"; done' sh |
  xargs -0 cp --parents -t "$copy")
git -C "$copy" init -q
git -C "$copy" add -A
git -C "$copy" -c user.name=lint -c user.email=lint@localhost commit -qm tree

# The unit that includes the NEON kernels, wherever it lies.
kernel_unit="$(cd "$copy" && grep -rl --include='*.cpp' '#include "engine/effects_neon.h"' engine | head -n1)"
[[ -n "$kernel_unit" ]] || { echo "no unit includes engine/effects_neon.h" >&2; exit 1; }
export QX_LINT_ONLY="^(${kernel_unit//./\\.}|engine/lint_probe\.cpp)\$"
run() { QX_JOBS="${QX_JOBS:-2}" "$copy/scripts/lint.sh" >"$copy/lint.log" 2>&1; }
expect_finding() {
  local what="$1" file="$2" check="${3:-bugprone-integer-division}"
  if run; then
    echo "lint passed with $what" >&2
    exit 1
  fi
  grep -q "$file:[0-9]*:[0-9]*: .*$check" "$copy/lint.log" ||
    { cat "$copy/lint.log" >&2; echo "lint did not report $what" >&2; exit 1; }
}
run || { cat "$copy/lint.log" >&2; echo "lint fails on the tree itself" >&2; exit 1; }

probe='inline double LintProbe(int a) { return a / 2 * 1.5; }'
printf 'namespace quorlix {\n%s\n}  // namespace quorlix\n' "$probe" >"$copy/engine/lint_probe.cpp"
expect_finding "an untracked source with a fault" "engine/lint_probe.cpp"

printf 'namespace quorlix {\ninline int lintProbe() { return 1; }\n}  // namespace quorlix\n' >"$copy/engine/lint_probe.cpp"
expect_finding "a free function named in camelBack" "engine/lint_probe.cpp" readability-identifier-naming
rm "$copy/engine/lint_probe.cpp"

sed -i "s|^namespace quorlix::neonfx {\$|&\n$probe|" "$copy/engine/effects_neon.h"
grep -q LintProbe "$copy/engine/effects_neon.h" || { echo "no place for the probe in effects_neon.h" >&2; exit 1; }
expect_finding "a fault in the NEON kernels" "engine/effects_neon.h"
grep -q "clang-tidy (native): findings" "$copy/lint.log" &&
  { echo "the native build should not see the NEON kernels" >&2; exit 1; }
echo "lint sees untracked sources and the NEON kernels"
