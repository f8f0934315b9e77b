#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# from its seed corpus. Any crash, leak or sanitizer report fails.
#
#   scripts/fuzz.sh [SECONDS]         short run (CI): one process per target, QX_JOBS (default:
#                                     every core) side by side;
#                                     then the LV2 targets side by side for at most
#                                     QX_FUZZ_LV2_SECONDS (25) each, so they add that
#                                     much to the run and take no core from the others
#   scripts/fuzz.sh --long SECONDS    long run: the targets side by side, the machine's
#                                     cores shared out among them as libFuzzer jobs
#                                     (QX_FUZZ_WORKERS overrides the core count); prints
#                                     the executions and findings of each target
#   QX_FUZZ_TARGETS="chunk_fuzz wav_fuzz" limits either mode to those targets
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
long=0
if [[ "${1:-}" == "--long" ]]; then
  long=1
  shift
fi
seconds="${1:-45}"
dir=$(QX_BUILD_TARGETS=qx_fuzz_targets "$root/scripts/build.sh" fuzz | tail -1)
shopt -s nullglob
targets=("$dir"/tests/fuzz/*_fuzz)
if [[ -n "${QX_FUZZ_TARGETS:-}" ]]; then
  chosen=()
  for t in "${targets[@]}"; do
    [[ " $QX_FUZZ_TARGETS " == *" $(basename "$t") "* ]] && chosen+=("$t")
  done
  targets=("${chosen[@]}")
fi

seeds_of() {
  local name=$1 c
  for c in "$root/tests/fuzz/corpus/$name" "$root/tests/fuzz/corpus/${name%_fuzz}"; do
    [[ -d "$c" ]] && echo "$c"
  done
  return 0
}

options=(-timeout=10 -rss_limit_mb=4096 -detect_leaks=1)

# Runs the given targets for $1 seconds each, at most QX_JOBS of them side
# by side; false if any failed.
short_wave() {
  local seconds=$1 width="${QX_JOBS:-$(nproc)}" fail=0
  shift
  local all=("$@")
  (( width < 1 )) && width=1
  while (( ${#all[@]} > 0 )); do
    short_batch "$seconds" "${all[@]:0:$width}" || fail=1
    all=("${all[@]:$width}")
  done
  return $fail
}

short_batch() {
  local seconds=$1 t name work fail=0 i
  shift
  local wave=("$@") pids=()
  for t in "${wave[@]}"; do
    name=$(basename "$t")
    work="$dir/corpus-$name"; mkdir -p "$work"
    mapfile -t seeds < <(seeds_of "$name")
    echo "fuzzing $name for $seconds s"
    "$t" -max_total_time="$seconds" "${options[@]}" -print_final_stats=0 -artifact_prefix="$dir/$name-" \
      "$work" "${seeds[@]}" > "$dir/$name.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "FAIL ${wave[$i]}"; tail -40 "$dir/$(basename "${wave[$i]}").log"; fail=1
    fi
  done
  return $fail
}

if [[ $long -eq 0 ]]; then
  first=() lv2=()
  for t in "${targets[@]}"; do
    if [[ $(basename "$t") == lv2_* ]]; then lv2+=("$t"); else first+=("$t"); fi
  done
  lv2seconds="${QX_FUZZ_LV2_SECONDS:-25}"
  (( lv2seconds > seconds )) && lv2seconds=$seconds
  fail=0
  if (( ${#first[@]} > 0 )); then short_wave "$seconds" "${first[@]}" || fail=1; fi
  if (( ${#lv2[@]} > 0 )); then short_wave "$lv2seconds" "${lv2[@]}" || fail=1; fi
  exit $fail
fi

# Long mode: every job runs for the whole time and prints its final stats;
# a target's executions are the sum over its jobs.
workers="${QX_FUZZ_WORKERS:-${QX_JOBS:-$(nproc)}}"
pids=()
jobs_of=()
for i in "${!targets[@]}"; do
  # An even share each; what does not divide goes to the first targets.
  per=$(( workers / ${#targets[@]} + (i < workers % ${#targets[@]} ? 1 : 0) ))
  (( per < 1 )) && per=1
  jobs_of+=("$per")
  t=${targets[$i]}
  name=$(basename "$t")
  run="$dir/long-$name"; rm -rf "$run"; mkdir -p "$run/findings"
  work="$dir/corpus-$name"; mkdir -p "$work"
  mapfile -t seeds < <(seeds_of "$name")
  echo "fuzzing $name for $seconds s with $per jobs"
  # -jobs writes one fuzz-N.log per job into the current folder.
  (cd "$run" && "$t" -jobs="$per" -workers="$per" -max_total_time="$seconds" "${options[@]}" \
     -print_final_stats=1 -artifact_prefix="$run/findings/" "$work" "${seeds[@]}" > "$run/main.log" 2>&1) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

fail=0
printf '%-20s %6s %16s %10s %9s\n' target jobs executions exec/s findings
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  per=${jobs_of[$i]}
  name=$(basename "$t")
  run="$dir/long-$name"
  execs=$(cat "$run"/fuzz-*.log 2>/dev/null | awk '/stat::number_of_executed_units/ {s += $2} END {print s + 0}')
  findings=$(find "$run/findings" -type f | wc -l)
  printf '%-20s %6d %16d %10d %9d\n' "$name" "$per" "$execs" $(( execs / seconds )) "$findings"
  if (( findings > 0 )) || grep -lq "ERROR: \(AddressSanitizer\|LeakSanitizer\|libFuzzer\)\|runtime error:" "$run"/fuzz-*.log 2>/dev/null; then
    echo "FAIL $name: see $run"; fail=1
  fi
done
exit $fail
