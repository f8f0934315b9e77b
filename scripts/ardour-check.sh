#!/usr/bin/env bash
# Renders MIDI notes through a VST 2.4 instrument in Ardour 7, headless (its
# Lua session tool with the dummy audio backend), and copies the plug-in's
# bounced outputs into OUT as out-1.wav, out-2.wav, ... with the parameter
# names Ardour reports in OUT/params.txt.
#
# With --lv2 the plug-in is an LV2 bundle folder instead; Ardour finds it
# through LV2_PATH, and OUT/ranges.txt also gets each control's range,
# enumeration, toggled and integer flags.
#
# usage: scripts/ardour-check.sh [--notes NOTES] [--seconds S] [--valgrind] [--lv2] PLUGIN OUT
#   NOTES: "NOTE@START:LENGTH[:VELOCITY],...", the form quorlix-host --notes
#         takes, in quarter notes at Ardour's default 120 BPM; NOTE is 0..127
#         or a name (C3 = 60). Default "60@1:1:100": one note from 0.5 s to 1.0 s.
#   --valgrind: run Ardour under valgrind memcheck; the log goes to
#         OUT/valgrind.log and the errors whose stack passes through the
#         plug-in are counted.
# Exit 0 on success, 1 on failure, 77 when Ardour 7 is not installed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
notes="60@1:1:100"
seconds=3
valgrind=0
lv2=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --notes) notes="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --valgrind) valgrind=1; shift ;;
    --lv2) lv2=1; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    -*) echo "ardour-check: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[[ $# -eq 2 ]] || { echo "usage: $0 [--notes NOTES] [--seconds S] [--valgrind] PLUGIN.so OUT" >&2; exit 2; }
plugin="$1" out="$2"
lua_tool="$(command -v ardour7-lua || true)"
scanner=/usr/lib/ardour7/ardour-vst-scanner
if [[ -z "$lua_tool" || ! -x "$scanner" ]]; then
  echo "ardour-check: Ardour 7 is not installed (apt-get install ardour)" >&2
  exit 77
fi
if [[ "$lv2" == 1 ]]; then
  [[ -f "$plugin/manifest.ttl" ]] || { echo "ardour-check: no LV2 bundle at $plugin" >&2; exit 1; }
else
  [[ -f "$plugin" ]] || { echo "ardour-check: no plug-in file $plugin" >&2; exit 1; }
fi
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# A private home per run: Ardour honours LXVST_PATH only while its
# configuration still holds the default plug-in path.
work="$(mktemp -d "${QX_TEST_TMP:-/tmp}/ardour-XXXXXX" 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$work/vst" "$work/lv2"
export LXVST_PATH="$work/vst"
type=LXVST
if [[ "$lv2" == 1 ]]; then
  # Ardour reads LV2 bundles through lilv at start, no scanner or cache.
  cp -r "$plugin" "$work/lv2/"
  export LV2_PATH="$work/lv2:/usr/lib/lv2"
  id="$(sed -n 's/^<\([^>]*\)>$/\1/p' "$plugin/manifest.ttl" | head -1)"
  [[ -n "$id" ]] || { echo "ardour-check: no plug-in URI in $plugin/manifest.ttl" >&2; exit 1; }
  type=LV2
  name="$(basename "$plugin")"
else
  # Ardour only looks at files named *.so.
  name="$(basename "$plugin")"
  name="${name%.so}.so"
  cp "$plugin" "$work/vst/$name"

  # Headless, Ardour reads only its VST cache: the scanner writes it.
  if ! LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -f "$work/vst/$name" >"$work/scan.log" 2>&1; then
    echo "ardour-check: Ardour's scanner refused $plugin: $(grep -v '^\[Info\]: Scanning' "$work/scan.log" | tail -1)" >&2
    exit 1
fi
cache=("$XDG_CACHE_HOME"/ardour7/vst/*.v2i)
if [[ ! -f "${cache[0]}" ]]; then
  why="$(grep -m1 '^\[ERROR\]' "$work/scan.log" | sed 's/^\[ERROR\]: //' || true)"
  echo "ardour-check: Ardour's scanner found no VST 2.4 plug-in in $plugin${why:+: $why}" >&2
  exit 1
fi
id="$(sed -n 's/.*<VST2Info id="\([-0-9]*\)".*/\1/p' "${cache[0]}" | head -1)"
[[ -n "$id" ]] || { echo "ardour-check: Ardour's scanner found no VST 2.4 plug-in in $plugin" >&2; exit 1; }
# A cache file counts only when it is newer, in whole seconds, than the
# plug-in file.
touch -d "@$(( $(stat -c %Y "$work/vst/$name") + 2 ))" "${cache[@]}"
fi

run=("$lua_tool" "$root/tests/ardour/render.lua")
limit=120
if [[ "$valgrind" == 1 ]]; then
  # ardour7-lua is a shell wrapper that execs the real binary.
  run=(valgrind --tool=memcheck --trace-children=yes --num-callers=30 --log-file="$out/valgrind.%p.log" "${run[@]}")
  limit=1200
fi
set +e
QX_SESSION_DIR="$work/session" QX_PLUGIN_ID="$id" QX_PLUGIN_TYPE="$type" QX_NOTES="$notes" QX_SECONDS="$seconds" QX_RATE=48000 \
  timeout "$limit" "${run[@]}" >"$work/lua.log" 2>&1
status=$?
set -e
cp "$work/lua.log" "$out/ardour.log"
if [[ $status -eq 124 ]]; then echo "ardour-check: Ardour did not finish within $limit s" >&2; exit 1; fi
if ! grep -q '^QX DONE' "$work/lua.log"; then
  echo "ardour-check: the render failed (exit $status): $(grep -E '^QX ERROR|^Error' "$work/lua.log" | head -1)" >&2
  exit 1
fi

rm -f "$out"/out-*.wav
i=0
while IFS= read -r file; do
  i=$((i + 1))
  cp "$file" "$out/out-$i.wav"
done < <(sed -n 's/^QX FILE //p' "$work/lua.log")
sed -n 's/^QX PARAM //p' "$work/lua.log" > "$out/params.txt"
sed -n 's/^QX RANGE //p' "$work/lua.log" > "$out/ranges.txt"
echo "ardour-check: $(sed -n 's/^QX NAME //p' "$work/lua.log") (id $id): $i output files, $(wc -l < "$out/params.txt") parameters in $out"

if [[ "$valgrind" == 1 ]]; then
  cat "$out"/valgrind.*.log > "$out/valgrind.log"
  rm -f "$out"/valgrind.*.log
  total="$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$out/valgrind.log" | awk '{s += $1} END {print s + 0}')"
  # Error blocks (blank-line separated) whose stack names the plug-in file.
  own="$(awk -v lib="$name" '
    /^==[0-9]+== $/ { if (block ~ lib && block ~ /at 0x|by 0x/) n++; block = ""; next }
    { block = block "\n" $0 }
    END { print n + 0 }' "$out/valgrind.log")"
  echo "ardour-check: valgrind: $total errors in all, $own with $name in the stack (log: $out/valgrind.log)"
fi
