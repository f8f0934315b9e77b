#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# from its seed corpus. Any crash, leak or sanitizer report fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-45}"
dir=$("$root/scripts/build.sh" fuzz | tail -1)
shopt -s nullglob
targets=("$dir"/tests/fuzz/*_fuzz)
pids=()
for t in "${targets[@]}"; do
  name=$(basename "$t")
  work="$dir/corpus-$name"; mkdir -p "$work"
  seeds=()
  for c in "$root/tests/fuzz/corpus/$name" "$root/tests/fuzz/corpus/${name%_fuzz}"; do
    [[ -d "$c" ]] && seeds+=("$c")
  done
  echo "fuzzing $name for $seconds s"
  "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=0 -detect_leaks=1 -artifact_prefix="$dir/$name-" \
    "$work" "${seeds[@]}" > "$dir/$name.log" 2>&1 &
  pids+=($!)
done
fail=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "FAIL ${targets[$i]}"; tail -40 "$dir/$(basename "${targets[$i]}").log"; fail=1
  fi
done
exit $fail
