#!/usr/bin/env bash
# The format and static-analysis gate: every C and C++ file must match
# .clang-format, and the plug-in's own code must pass .clang-tidy. Any finding
# fails. Before landing a change, `git clang-format main` formats only its lines.
# QX_LINT_ONLY (an extended regex) limits clang-tidy to the units it matches.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${QX_JOBS:-$(nproc)}"

# Folders whose code goes into the plug-in; tools, tests and benchmarks are
# held to the format only.
product='^(analysis|engine|instrument|library|plugin|shell|lv2)/'

# Every file the tree holds, committed or not (ignored ones aside): a file
# the build globs in is checked before anyone adds it.
mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' |
  sort -u | while read -r f; do [[ -f "$f" ]] && echo "$f"; done)
echo "clang-format: ${#sources[@]} files"
clang-format-14 --dry-run --Werror "${sources[@]}"

# clang-tidy reads the compile commands of configure-only trees, one per
# target: the ARM kernels (NEON headers, ARM branches) exist only in the
# cross builds, and clang takes the target from the cross compiler's name.
# The units are what those builds compile, whatever git knows of them.
failed=0
for target in native aarch64 armhf; do
  dir="$root/build/lint"
  args=()
  if [[ "$target" != native ]]; then
    dir="$root/build/lint-$target"
    args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$target.cmake")
  fi
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DQX_TESTS=OFF -DQX_TOOLS=OFF "${args[@]}" >/dev/null
  mapfile -t units < <(python3 -c '
import json, os, sys
root = sys.argv[1]
for entry in json.load(open(sys.argv[2])):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    print(path)' "$root" "$dir/compile_commands.json" | grep -E "$product" | grep '\.cpp$' |
    grep -E "${QX_LINT_ONLY:-.}" | sort -u)
  echo "clang-tidy ($target): ${#units[@]} files"
  ((${#units[@]})) || continue
  log="$dir/clang-tidy.log"
  if ! printf '%s\n' "${units[@]}" |
      xargs -P "$jobs" -n 4 clang-tidy-14 -p "$dir" --quiet >"$log" 2>&1 ||
      grep -qE '(warning|error): ' "$log"; then
    grep -E -A3 '(warning|error): ' "$log" || tail -40 "$log"
    echo "clang-tidy ($target): findings above" >&2
    failed=1
  fi
done
((failed == 0)) || exit 1
echo "lint: clean"
