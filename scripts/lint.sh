#!/usr/bin/env bash
# The format and static-analysis gate: every C and C++ file must match
# .clang-format, and the plug-in's own code must pass .clang-tidy. Any finding
# fails. Before landing a change, `git clang-format main` formats only its lines.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${QX_JOBS:-$(nproc)}"

# Folders whose code goes into the plug-in; tools, tests and benchmarks are
# held to the format only.
product='^(analysis|engine|instrument|library|plugin|shell|lv2)/'

mapfile -t sources < <(git ls-files -- '*.c' '*.cpp' '*.h')
echo "clang-format: ${#sources[@]} files"
clang-format-14 --dry-run --Werror "${sources[@]}"

# clang-tidy reads the compile commands of a configure-only tree.
dir="$root/build/lint"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DQX_TESTS=OFF -DQX_TOOLS=OFF >/dev/null
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep -E "$product" | grep '\.cpp$')
echo "clang-tidy: ${#units[@]} files"
log="$dir/clang-tidy.log"
if ! printf '%s\n' "${units[@]}" |
    xargs -P "$jobs" -n 4 clang-tidy-14 -p "$dir" --quiet >"$log" 2>&1 ||
    grep -qE '(warning|error): ' "$log"; then
  grep -E -A3 '(warning|error): ' "$log" || tail -40 "$log"
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "lint: clean"
