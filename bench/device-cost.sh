#!/usr/bin/env bash
# What the plug-in costs on the devices, in executed instructions (a
# deterministic proxy for the devices' cores; runs repeat to the instruction).
# Builds the current tree for this machine, aarch64 and armhf, runs the
# harness (bench/device-cost/harness.cpp) under an instruction counter and
# prints two tables:
#
#   held         instructions per voice-frame: 16 held looping voices (Play
#                Mode "Loop", Choke "Poly"), 48 kHz, 128-frame blocks, every
#                effect on (low-pass, drive, crusher, rate reducer, -6 dB); the
#                whole block (voices, effects, processing wrapper) divided by 16
#   held dry     the same with every effect neutral
#   held +1      what one more held voice costs per frame: 16 voices minus 8,
#                divided by 8 (the block's fixed cost cancels)
#   playing      the playing scene per voice-frame it sounds: 16 lanes of
#                one-shots, reversed and gated voices, attacks, releases and
#                pitches from -12 to +12 semitones, restarted as they end, a
#                row of parameters set before every note, effects on (the
#                harness says which lane does what); the voice-frames are
#                counted a frame at a time from the scene itself
#   playing +1   what one more playing voice costs per frame: 16 lanes minus
#                8, divided by the difference of their voice-frames
#   voices       the voices the 16-lane scene sounds on average (8 lanes: the
#                log)
#   effects      the effects chain per frame: the render with no voice on,
#                effects on minus effects neutral
#   idle         the block with no voice and neutral effects, per frame (what
#                the wrapper and the render loop cost around the two)
#   1st / 2nd    VSTPluginMain + effOpen + effClose of one instance, then of a
#                second one after the first has closed; the plug-in lies in a
#                device's layout (Quorlix/Quorlix.so beside an empty
#                Content/Samples) and finds that folder from where it was
#                loaded, as on a device: MPC_PLUGIN_FOLDER is not set
#   analysis     Sample::Analyse() of a 30 s stereo 44.1 kHz 16-bit WAV that
#                the harness writes itself (the same bytes every time): onsets,
#                tempo and key
#   decode       reading and decoding that file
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
# The figures are compared with the checked-in table bench/device-cost/baseline.txt,
# and those above it (by more than 1%, or five in the last digit) are named. A tree with uncommitted changes or untracked
# files is named so in the report: its figures cannot be had again from its commit.
#
# usage: bench/device-cost.sh [--build-dir DIR] [--targets "native aarch64 armhf"]
#                             [--check] [--write-baseline] [--profile WHAT [--top N]]
#   --build-dir DIR   where the three builds and the run files go
#                     (default: build/device-cost in the tree holding this script)
#   --targets LIST    a subset of native, aarch64, armhf
#   --check           exit 3 when a figure is above the baseline
#   --write-baseline  write the figures into the baseline (a clean tree and all
#                     three targets only)
#   --profile WHAT    instead of the table, the functions one figure's
#                     instructions go to, per target: WHAT is render, dry,
#                     play, effects, idle, first, second, analysis or decode
#                     (the same pair of runs, subtracted function by function,
#                     divided like the figure); --top N lines (default 25)
# Run it from any worktree: it measures the tree it lives in. QX_JOBS sets
# the build's parallelism (default 4). Without --check, nothing fails on a
# figure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
base="$root/build/device-cost"
targets="native aarch64 armhf"
profile=""
top=25
check=0
write=0
while (($#)); do
  case "$1" in
    --profile) profile="$2"; shift 2 ;;
    --top) top="$2"; shift 2 ;;
    --build-dir) base="$(mkdir -p "$2" && cd "$2" && pwd)"; shift 2 ;;
    --targets) targets="$2"; shift 2 ;;
    --check) check=1; shift ;;
    --write-baseline) write=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
jobs="${QX_JOBS:-4}"
blocks1=64    # render lengths whose difference is measured
blocks2=576
voices=16
fewer=8       # the second voice count, for the cost of one more voice
frames=128
baseline="$root/bench/device-cost/baseline.txt"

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
mkdir -p "$work"
# Each build's plug-in in a device's layout, an empty sample folder beside
# it; nothing tells the plug-in where that is.
unset MPC_PLUGIN_FOLDER
for t in $targets; do
  mkdir -p "$work/$t/Quorlix/Content/Samples"
  cp "$base/$t/Quorlix.so" "$work/$t/Quorlix/Quorlix.so"
done
wav="$work/cost-30s.wav"
"$base/native/bench/device-cost/qx_device_cost" write-wav "$wav"
# The playing scene's voice-frames: the same on every build.
play_count() {
  "$base/native/bench/device-cost/qx_device_cost" play-count "$1" $blocks1 $blocks2 >"$work/play-count-$1.txt" ||
    { echo "the playing scene's voice count failed" >&2; exit 1; }
  awk -v b1=$blocks1 -v b2=$blocks2 '$1 == "voice-frames" && $2 == b1 { x = $3 }
    $1 == "voice-frames" && $2 == b2 { y = $3 } END { print y - x }' "$work/play-count-$1.txt"
}
vf_many=$(play_count $voices)
vf_few=$(play_count $fewer)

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
  local t="$1" plugin="$work/$1/Quorlix/Quorlix.so"
  local w1 w2 h1 h2 v1 v2 p1 p2 q1 q2 e1 e2 z1 z2 c0 c1 c2 n0 d a
  w1=$(count "$t" wet-$voices-$blocks1 render "$plugin" $voices $blocks1)
  w2=$(count "$t" wet-$voices-$blocks2 render "$plugin" $voices $blocks2)
  h1=$(count "$t" wet-$fewer-$blocks1 render "$plugin" $fewer $blocks1)
  h2=$(count "$t" wet-$fewer-$blocks2 render "$plugin" $fewer $blocks2)
  v1=$(count "$t" dry-$voices-$blocks1 render-dry "$plugin" $voices $blocks1)
  v2=$(count "$t" dry-$voices-$blocks2 render-dry "$plugin" $voices $blocks2)
  p1=$(count "$t" play-$voices-$blocks1 play "$plugin" $voices $blocks1)
  p2=$(count "$t" play-$voices-$blocks2 play "$plugin" $voices $blocks2)
  q1=$(count "$t" play-$fewer-$blocks1 play "$plugin" $fewer $blocks1)
  q2=$(count "$t" play-$fewer-$blocks2 play "$plugin" $fewer $blocks2)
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
  awk -v t="$t" -v w1="$w1" -v w2="$w2" -v h1="$h1" -v h2="$h2" -v v1="$v1" -v v2="$v2" \
      -v p1="$p1" -v p2="$p2" -v q1="$q1" -v q2="$q2" -v e1="$e1" -v e2="$e2" \
      -v z1="$z1" -v z2="$z2" -v c0="$c0" -v c1="$c1" -v c2="$c2" -v n0="$n0" -v d="$d" \
      -v a="$a" -v b="$((blocks2 - blocks1))" -v fr="$frames" -v v="$voices" -v f="$fewer" \
      -v vm="$vf_many" -v vf="$vf_few" 'BEGIN {
    n = b * fr
    printf "%s %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.3f %.3f %.2f %.2f\n", t,
      (w2 - w1) / (n * v), (v2 - v1) / (n * v), ((w2 - w1) - (h2 - h1)) / (n * (v - f)),
      (p2 - p1) / vm, ((p2 - p1) - (q2 - q1)) / (vm - vf), vm / n,
      ((e2 - e1) - (z2 - z1)) / n, (z2 - z1) / n,
      (c1 - c0) / 1e6, (c2 - c1) / 1e6, (a - d) / 1e6, (d - n0) / 1e6 }' >"$work/$t.figures"
}

# profile_of TARGET: the runs of one figure, profiled and subtracted.
profile_of() {
  local t="$1" plugin="$work/$1/Quorlix/Quorlix.so" big small per
  local n=$(((blocks2 - blocks1) * frames))
  case "$profile" in
    render) big=(wet-16-$blocks2 render "$plugin" $voices $blocks2)
            small=(wet-16-$blocks1 render "$plugin" $voices $blocks1); per=$((n * voices)) ;;
    play) big=(play-16-$blocks2 play "$plugin" $voices $blocks2)
          small=(play-16-$blocks1 play "$plugin" $voices $blocks1); per=$vf_many ;;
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
    *) echo "unknown profile: $profile (render, dry, play, effects, idle, first, second, analysis, decode)" >&2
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
mapfile -t untracked < <(git -C "$root" ls-files --others --exclude-standard 2>/dev/null)
state=""
[[ -n "$dirty" ]] && state+=" with uncommitted changes"
if ((${#untracked[@]})); then
  [[ -n "$state" ]] && state+=" and"
  more=""
  ((${#untracked[@]} > 5)) && more=" ..."
  state+=" with ${#untracked[@]} untracked files (${untracked[*]:0:5}$more)"
fi
echo "Quorlix device cost, tree $rev${state:+$state: these figures cannot be had again from the commit}; main thread only"
echo "48 kHz, $frames-frame blocks, effects on unless \"dry\"; held: $voices looping voices (Choke \"Poly\");"
echo "playing: $voices lanes of one-shots, reversed and gated voices, attacks, releases and pitches;"
echo "+1: one more voice, from $voices and $fewer; differences of $blocks2 and $blocks1 blocks; the WAV is 30 s stereo 44.1 kHz 16-bit"
echo
label() {
  case "$1" in
    native) echo "x86-64 (callgrind)" ;;
    aarch64) echo "aarch64 (qemu)" ;;
    armhf) echo "armhf (qemu)" ;;
  esac
}
echo "| build | held (instr/voice-frame) | held, dry | held, +1 voice (instr/frame) | playing (instr/voice-frame) | playing, +1 voice (instr/frame) | voices playing | effects chain (instr/frame) | block without voices or effects (instr/frame) |"
echo "|---|---|---|---|---|---|---|---|---|"
for t in $targets; do
  read -r name held dry heldone play playone sounding effects idle first second analysis decode <"$work/$t.figures"
  echo "| $(label "$name") | $held | $dry | $heldone | $play | $playone | $sounding | $effects | $idle |"
done
echo
echo "| build | construction, 1st instance | 2nd instance | analysis of the 30 s WAV | its decoding |"
echo "|---|---|---|---|---|"
for t in $targets; do
  read -r name held dry heldone play playone sounding effects idle first second analysis decode <"$work/$t.figures"
  echo "| $(label "$name") | $first M | $second M | $analysis M | $decode M |"
done
echo
# The other threads (the instances' loader threads) only wait; their counts
# are in the run files and are summed up here as a check.
for t in $targets; do
  cat "$work/$t".*.threads | awk -v t="$t" '$2 != 0 { n++; if ($4 > m) m = $4 }
    END { printf "%s: %d other threads, at most %d instructions each (not in the table)\n", t, n, m }'
done

# The baseline: one row per figure, one column per build. The voices
# playing are a property of the scene, not a cost: a change there means the
# scene changed and the playing figures are not comparable.
keys="held held-dry held+1 playing playing+1 voices effects idle first second analysis decode"
rose=0
if [[ -f "$baseline" ]]; then
  report="$(for t in $targets; do echo "$t $(cat "$work/$t.figures" | cut -d' ' -f2-)"; done |
    awk -v keys="$keys" -v file="$baseline" '
    # What a figure may move by between runs of one tree: the loader thread
    # the main thread waits for at construction and close is scheduled
    # differently from run to run (1%, or five in the last printed digit:
    # the 2nd instance moves by a few thousand instructions).
    function slack(text,   d, u) {
      d = index(text, ".") ? length(text) - index(text, ".") : 0
      u = 5 / 10 ^ d
      return (text * 0.01 > u) ? text * 0.01 : u
    }
    BEGIN {
      n = split(keys, key, " ")
      while ((getline line < file) > 0) {
        if (line ~ /^#/ || line ~ /^ *$/) continue
        m = split(line, f, " ")
        if (f[1] == "tree") { tree = f[2]; continue }
        if (f[1] == "figure") { for (i = 2; i <= m; ++i) col[i] = f[i]; continue }
        for (i = 2; i <= m; ++i) base[f[1], col[i]] = f[i]
      }
    }
    { for (i = 1; i <= n; ++i) now[key[i], $1] = $(i + 1); targets[++nt] = $1 }
    END {
      for (j = 1; j <= nt; ++j) for (i = 1; i <= n; ++i) {
        k = key[i]; t = targets[j]
        if (!((k, t) in base)) { printf "%s %s: %s, not in the baseline\n", t, k, now[k, t]; continue }
        b = base[k, t] + 0; v = now[k, t] + 0
        if (k == "voices" && v != b) printf "SCENE %s: the playing scene sounds %s voices, the baseline %s\n", t, v, b
        else if (k != "voices" && v - b > slack(base[k, t]))
          printf "ROSE %s %s: %s, baseline %s (+%.1f%%)\n", t, k, now[k, t], base[k, t], (b > 0 ? 100 * (v - b) / b : 0)
      }
      printf "baseline: tree %s\n", tree
    }')"
  baseline_tree="$(sed -n 's/^baseline: tree //p' <<<"$report")"
  if grep -qE '^(ROSE|SCENE)' <<<"$report"; then
    rose=1
    echo "Above the baseline (bench/device-cost/baseline.txt, tree $baseline_tree):"
    grep -E '^(ROSE|SCENE)' <<<"$report" | sed 's/^ROSE /  /; s/^SCENE /  scene changed, /'
  else
    echo "No figure above the baseline (bench/device-cost/baseline.txt, tree $baseline_tree)."
  fi
  grep -E 'not in the baseline' <<<"$report" | sed 's/^/  /' || true
else
  echo "No baseline at $baseline."
fi
if ((write)); then
  if [[ -n "$state" ]]; then
    echo "not writing the baseline: the tree is$state" >&2
    exit 1
  fi
  if [[ "$targets" != "native aarch64 armhf" ]]; then
    echo "not writing the baseline: it holds all three targets" >&2
    exit 1
  fi
  {
    echo "# The device-cost figures bench/device-cost.sh compares against (bench/README.md);"
    echo "# written by bench/device-cost.sh --write-baseline from a clean tree."
    echo "tree $rev"
    printf '%-10s %10s %10s %10s\n' figure native aarch64 armhf
    for k in $keys; do
      printf '%-10s' "$k"
      for t in native aarch64 armhf; do
        i=0
        for kk in $keys; do i=$((i + 1)); [[ "$kk" == "$k" ]] && break; done
        printf ' %10s' "$(cut -d' ' -f$((i + 1)) "$work/$t.figures")"
      done
      echo
    done
  } >"$baseline"
  echo "Baseline written: $baseline"
fi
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
((check && rose)) && exit 3
exit 0
