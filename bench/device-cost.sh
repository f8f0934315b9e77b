#!/usr/bin/env bash
# What the plug-in costs on the devices, in executed instructions (a
# deterministic proxy for the devices' cores; runs repeat to the instruction).
# Builds the current tree for this machine, aarch64 and armhf, runs the
# harness (bench/device-cost/harness.cpp) under an instruction counter and
# prints one table:
#
#   render     instructions per voice-frame: 16 looping voices (Play Mode
#              "Loop", Choke "Poly"), 48 kHz, 128-frame blocks, every effect
#              on (low-pass, drive, crusher, rate reducer, -6 dB); the whole
#              block (voices, effects, processing wrapper) divided by 16
#   dry        the same with every effect neutral
#   effects    the effects chain per frame: the render with no voice on,
#              effects on minus effects neutral
#   idle       the block with no voice and neutral effects, per frame (what
#              the wrapper and the render loop cost around the two)
#   1st / 2nd  VSTPluginMain + effOpen + effClose of one instance, then of a
#              second one after the first has closed
#   analysis   Sample::Analyse() of a 30 s stereo 44.1 kHz 16-bit WAV that
#              the harness writes itself (the same bytes every time): onsets,
#              tempo and key
#   decode     reading and decoding that file
#
# Each figure is the difference of two runs (B2 and B1 blocks; N and N-1
# instances; analysing and only decoding; decoding and nothing), so start-up,
# dlopen and warm-up cancel.
# Only the main thread is counted: the instance's loader thread is a thread
# (a vCPU under the emulator) of its own; per-thread counts go to the log.
# Counters: aarch64 and armhf under qemu-user with our own TCG plug-in
# (bench/qemu/insn_count.c, one execution callback per translated block,
# a counter per thread); this machine under callgrind (--separate-threads).
#
# usage: bench/device-cost.sh [--build-dir DIR] [--targets "native aarch64 armhf"]
#                             [--profile WHAT [--top N]]
#   --build-dir DIR  where the three builds and the run files go
#                    (default: build/device-cost in the tree holding this script)
#   --targets LIST   a subset of native, aarch64, armhf
#   --profile WHAT   instead of the table, the functions one figure's
#                    instructions go to, per target: WHAT is render, dry,
#                    effects, idle, first, second, analysis or decode (the same pair
#                    of runs, subtracted function by function, divided like
#                    the figure); --top N lines (default 25)
# Run it from any worktree: it measures the tree it lives in. QX_JOBS sets
# the build's parallelism (default 4). It is a benchmark: nothing fails on
# a figure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
base="$root/build/device-cost"
targets="native aarch64 armhf"
profile=""
top=25
while (($#)); do
  case "$1" in
    --profile) profile="$2"; shift 2 ;;
    --top) top="$2"; shift 2 ;;
    --build-dir) base="$(mkdir -p "$2" && cd "$2" && pwd)"; shift 2 ;;
    --targets) targets="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
jobs="${QX_JOBS:-4}"
blocks1=64    # render lengths whose difference is measured
blocks2=576
voices=16
frames=128

# ---- builds ----
build() {
  local target="$1" dir="$base/$1" args=()
  case "$target" in
    native) ;;
    aarch64|armhf) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$target.cmake") ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
  # Warnings do not change the code: a tree in the middle of a change is
  # measured even when it would not pass the warning gate yet.
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF -DQX_TOOLS=OFF \
    -DQX_WERROR=OFF -DQX_DEVICE_COST=ON "${args[@]}" >/dev/null
  local wanted=(Quorlix qx_device_cost)
  [[ "$target" == native ]] && wanted+=(qx_insn_count)
  cmake --build "$dir" -j "$jobs" --target "${wanted[@]}" >"$dir.build.log" 2>&1 ||
    { cat "$dir.build.log" >&2; echo "build of $target failed" >&2; exit 1; }
}

mkdir -p "$base"
# The counter and the test file come from the native build, whatever is measured.
build native
for t in $targets; do [[ "$t" == native ]] || build "$t"; done
counter="$base/native/bench/qemu/libqx_insn_count.so"
[[ -f "$counter" ]] || counter="$(find "$base/native" -name 'libqx_insn_count.so' | head -n1)"

work="$base/runs"
rm -rf "$work"
mkdir -p "$work/Plugins/Quorlix/Content/Samples"
# An empty plug-in folder: the folder scan at construction is the same everywhere.
export MPC_PLUGIN_FOLDER="$work/Plugins/Quorlix"
wav="$work/cost-30s.wav"
"$base/native/bench/device-cost/qx_device_cost" write-wav "$wav"

# ---- counting ----
# count TARGET TAG ARGS...: runs the harness, writes "thread N insns COUNT"
# lines to $work/TARGET.TAG.threads and echoes the main thread's count.
count() {
  local target="$1" tag="$2"; shift 2
  local harness="$base/$target/bench/device-cost/qx_device_cost"
  local threads="$work/$target.$tag.threads" log="$work/$target.$tag.log" status=0
  local plugin_args="$counter,out=$threads.raw"
  [[ -n "$profile" ]] && plugin_args+=",profile=$work/$target.$tag.profile"
  case "$target" in
    native)
      valgrind --tool=callgrind --separate-threads=yes \
        --callgrind-out-file="$work/$target.$tag.cg" "$harness" "$@" >"$log" 2>&1 || status=$? ;;
    aarch64)
      qemu-aarch64 -L /usr/aarch64-linux-gnu -plugin "$plugin_args" \
        "$harness" "$@" >"$log" 2>&1 || status=$? ;;
    armhf)
      qemu-arm -L /usr/arm-linux-gnueabihf -plugin "$plugin_args" \
        "$harness" "$@" >"$log" 2>&1 || status=$? ;;
  esac
  if ((status != 0)); then
    echo "run failed: $target $tag $* (see $log)" >&2
    cat "$log" >&2
    return 1
  fi
  if [[ "$target" == native ]]; then
    # One file per thread: NAME-01 is the main thread.
    local f n
    : >"$threads"
    for f in "$work/$target.$tag.cg"-*; do
      n="${f##*-}"
      echo "thread $((10#$n - 1)) insns $(awk '/^(summary|totals):/ {print $2; exit}' "$f")" >>"$threads"
    done
  else
    sed -E 's/ vcpu [0-9]+//' "$threads.raw" | sort -n -k2 >"$threads"
  fi
  awk '$1 == "thread" && $2 == 0 {print $4}' "$threads"
}

# measure TARGET: every run of one build, then one line of figures.
measure() {
  local t="$1" plugin="$base/$1/Quorlix.so"
  local w1 w2 v1 v2 e1 e2 z1 z2 c0 c1 c2 n0 d a
  w1=$(count "$t" wet-16-$blocks1 render "$plugin" $voices $blocks1)
  w2=$(count "$t" wet-16-$blocks2 render "$plugin" $voices $blocks2)
  v1=$(count "$t" dry-16-$blocks1 render-dry "$plugin" $voices $blocks1)
  v2=$(count "$t" dry-16-$blocks2 render-dry "$plugin" $voices $blocks2)
  e1=$(count "$t" wet-0-$blocks1 render "$plugin" 0 $blocks1)
  e2=$(count "$t" wet-0-$blocks2 render "$plugin" 0 $blocks2)
  z1=$(count "$t" dry-0-$blocks1 render-dry "$plugin" 0 $blocks1)
  z2=$(count "$t" dry-0-$blocks2 render-dry "$plugin" 0 $blocks2)
  c0=$(count "$t" construct-0 construct "$plugin" 0)
  c1=$(count "$t" construct-1 construct "$plugin" 1)
  c2=$(count "$t" construct-2 construct "$plugin" 2)
  n0=$(count "$t" none none)
  d=$(count "$t" decode decode "$wav")
  a=$(count "$t" analyse analyse "$wav")
  awk -v t="$t" -v w1="$w1" -v w2="$w2" -v v1="$v1" -v v2="$v2" -v e1="$e1" -v e2="$e2" \
      -v z1="$z1" -v z2="$z2" -v c0="$c0" -v c1="$c1" -v c2="$c2" -v n0="$n0" -v d="$d" \
      -v a="$a" -v b="$((blocks2 - blocks1))" -v fr="$frames" -v v="$voices" 'BEGIN {
    n = b * fr
    printf "%s %.2f %.2f %.2f %.2f %.3f %.3f %.2f %.2f\n", t, (w2 - w1) / (n * v),
      (v2 - v1) / (n * v), ((e2 - e1) - (z2 - z1)) / n, (z2 - z1) / n,
      (c1 - c0) / 1e6, (c2 - c1) / 1e6, (a - d) / 1e6, (d - n0) / 1e6 }' >"$work/$t.figures"
}

# profile_of TARGET: the runs of one figure, profiled and subtracted.
profile_of() {
  local t="$1" plugin="$base/$1/Quorlix.so" big small per
  local n=$(((blocks2 - blocks1) * frames))
  case "$profile" in
    render) big=(wet-16-$blocks2 render "$plugin" $voices $blocks2)
            small=(wet-16-$blocks1 render "$plugin" $voices $blocks1); per=$((n * voices)) ;;
    dry) big=(dry-16-$blocks2 render-dry "$plugin" $voices $blocks2)
         small=(dry-16-$blocks1 render-dry "$plugin" $voices $blocks1); per=$((n * voices)) ;;
    effects) big=(wet-0-$blocks2 render "$plugin" 0 $blocks2)
             # Every block the two runs rendered (warm-up too); the parameter
             # setting of the effects-on run stays in, a little.
             small=(dry-0-$blocks2 render-dry "$plugin" 0 $blocks2); per=$(((blocks2 + 16) * frames)) ;;
    idle) big=(dry-0-$blocks2 render-dry "$plugin" 0 $blocks2)
          small=(dry-0-$blocks1 render-dry "$plugin" 0 $blocks1); per=$n ;;
    first) big=(construct-1 construct "$plugin" 1); small=(construct-0 construct "$plugin" 0); per=1 ;;
    second) big=(construct-2 construct "$plugin" 2); small=(construct-1 construct "$plugin" 1); per=1 ;;
    analysis) big=(analyse analyse "$wav"); small=(decode decode "$wav"); per=1 ;;
    decode) big=(decode decode "$wav"); small=(none none); per=1 ;;
    *) echo "unknown profile: $profile (render, dry, effects, idle, first, second, analysis, decode)" >&2
       return 2 ;;
  esac
  QX_PRINT_MAPS=1 count "$t" "${big[@]}" >/dev/null
  QX_PRINT_MAPS=1 count "$t" "${small[@]}" >/dev/null
  {
    echo "== $t: $profile, per $( ((per == 1)) && echo run || echo "$per units") =="
    case "$t" in
      native) python3 "$root/bench/qemu/symbolize.py" --top "$top" --per "$per" --callgrind \
                "$work/$t.${big[0]}.cg-01" "$work/$t.${small[0]}.cg-01" ;;
      aarch64|armhf)
        local nm=aarch64-linux-gnu-nm
        [[ "$t" == armhf ]] && nm=arm-linux-gnueabihf-nm
        python3 "$root/bench/qemu/symbolize.py" --top "$top" --per "$per" --nm "$nm" \
          "$work/$t.${big[0]}.profile" "$work/$t.${big[0]}.log" \
          "$work/$t.${small[0]}.profile" "$work/$t.${small[0]}.log" ;;
    esac
  } >"$work/$t.profile.txt"
}

if [[ -n "$profile" ]]; then
  pids=()
  for t in $targets; do
    profile_of "$t" &
    pids+=($!)
  done
  failed=0
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  ((failed == 0)) || { echo "some runs failed; files in $work" >&2; exit 1; }
  for t in $targets; do cat "$work/$t.profile.txt"; echo; done
  exit 0
fi

pids=()
for t in $targets; do
  measure "$t" &
  pids+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
((failed == 0)) || { echo "some runs failed; files in $work" >&2; exit 1; }

# ---- report ----
rev="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')"
dirty="$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null | head -n1)"
echo "Quorlix device cost, tree $rev${dirty:+ (with uncommitted changes)}; main thread only"
echo "48 kHz, $frames-frame blocks, $voices looping voices (Choke \"Poly\"), effects on or neutral;"
echo "differences of $blocks2 and $blocks1 blocks; the WAV is 30 s stereo 44.1 kHz 16-bit"
echo
echo "| build | render, effects on (instr/voice-frame) | render, effects off (instr/voice-frame) | effects chain (instr/frame) | block without voices or effects (instr/frame) | construction, 1st instance | 2nd instance | analysis of the 30 s WAV | its decoding |"
echo "|---|---|---|---|---|---|---|---|---|"
for t in $targets; do
  read -r name render dry effects idle first second analysis decode <"$work/$t.figures"
  case "$name" in
    native) name="x86-64 (callgrind)" ;;
    aarch64) name="aarch64 (qemu)" ;;
    armhf) name="armhf (qemu)" ;;
  esac
  echo "| $name | $render | $dry | $effects | $idle | $first M | $second M | $analysis M | $decode M |"
done
echo
# The other threads (the instances' loader threads) only wait; their counts
# are in the run files and are summed up here as a check.
for t in $targets; do
  cat "$work/$t".*.threads | awk -v t="$t" '$2 != 0 { n++; if ($4 > m) m = $4 }
    END { printf "%s: %d other threads, at most %d instructions each (not in the table)\n", t, n, m }'
done
for f in "$work"/*.wet-16-*.log "$work"/*.dry-16-*.log; do
  grep -q 'mean level 0\.000000' "$f" && echo "warning: no voice sounded in $(basename "$f" .log)" >&2
done
# What a review reads with objdump: vector float arithmetic in the plug-in,
# by function (template versions and clones summed), as instructions in the
# code, not executed. armhf: NEON .f32 on q (4 lanes) or d (2 lanes)
# registers; aarch64: f* on .4s or .2s/.2d vectors.
vector_listing='
/^[0-9a-f]+ <.*>:$/ {
  fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn)
  gsub(/\(anonymous namespace\)/, "{anon}", fn)
  while (fn ~ /<[^<>]*>/) gsub(/<[^<>]*>/, "", fn)
  sub(/\(.*$/, "", fn); sub(/^[^ ]+ /, "", fn); sub(/ \[clone.*$/, "", fn)
  versions[fn]++
  next
}
$0 ~ wide { w[fn]++; any[fn] = 1 }
$0 ~ narrow && $0 !~ exclude { d[fn]++; any[fn] = 1 }
END {
  for (f in any)
    printf "%7d %7d  %s%s\n", w[f], d[f], f, (versions[f] > 1 ? " (" versions[f] " versions)" : "")
}'
for t in $targets; do
  case "$t" in
    aarch64) dump=aarch64-linux-gnu-objdump; wide='[ \t]f[a-z0-9]+[ \t]+v[0-9]+\.4s'
             narrow='[ \t]f[a-z0-9]+[ \t]+v[0-9]+\.(2s|2d)'; exclude='^$'; heads='  .4s    .2s/.2d' ;;
    armhf) dump=arm-linux-gnueabihf-objdump; wide='\.f32[ \t]+q[0-9]'
           narrow='\.f32[ \t]+d[0-9]'; exclude='vcvt\.f64\.f32'; heads='  q regs  d regs' ;;
    *) continue ;;
  esac
  echo "Vector float instructions in the $t Quorlix.so, by function (top 12):"
  echo "$heads"
  "$dump" -d -C --no-show-raw-insn "$base/$t/Quorlix.so" |
    awk -v wide="$wide" -v narrow="$narrow" -v exclude="$exclude" "$vector_listing" |
    sort -k1,1nr -k2,2nr | head -n 12
done
echo "Runs, logs and per-thread counts: $work"
