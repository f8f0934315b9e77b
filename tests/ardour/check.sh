#!/usr/bin/env bash
# Quorlix in a host nobody here wrote: Ardour 7, headless. The harness is
# first proven on two Debian instruments and on a file that is no plug-in,
# so that a failure with Quorlix means Quorlix.
# usage: tests/ardour/check.sh QUORLIX.so QUORLIX-HOST
# Exit 77 (skipped) when Ardour 7 or python3 is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
plugin="$1" host="$2"
. "$root/tests/ardour/prologue.sh" ardour-check
check="$root/scripts/ardour-check.sh"
step() { echo "--- $*"; }

# One note from beat 1 to beat 2 at 120 BPM: 0.5 s to 1.0 s.
for peer in /usr/lib/vst/amsynth_vst.so /usr/lib/vst/Kars-vst.so; do
  [[ -f "$peer" ]] || { echo "skipped peer $peer: not installed"; continue; }
  step "peer $(basename "$peer")"
  "$check" --notes "60@1:1:100" --seconds 2 "$peer" "$work/$(basename "$peer" .so)"
  python3 "$analyse" sound 0.5 1.0 "$work/$(basename "$peer" .so)"/out-*.wav
done

step "a file that is no plug-in is refused"
printf 'not a plug-in\n' > "$work/Bogus.so"
if "$check" "$work/Bogus.so" "$work/bogus" 2>"$work/bogus.err"; then
  echo "a text file was accepted as a plug-in" >&2
  exit 1
fi
grep -q "found no VST 2.4 plug-in" "$work/bogus.err" || { cat "$work/bogus.err" >&2; exit 1; }
cat "$work/bogus.err"

step "Quorlix"
# Slice 1 of the demo loop (key C1 = 36) at 0.5 s, slice 3 (D1) at 1.5 s.
"$check" --notes "36@1:1:100,D1@3:1" --seconds 3 "$plugin" "$work/quorlix"
python3 "$analyse" sound 0.5 2.5 "$work/quorlix"/out-*.wav
"$host" slices --demo --export "$work/slices" --quiet
python3 "$analyse" onset "$work/quorlix/out-1.wav" 0.5 "$work/slices/Demo Loop 92-01.wav" 3
python3 "$analyse" onset "$work/quorlix/out-1.wav" 1.5 "$work/slices/Demo Loop 92-03.wav" 3
"$host" info --json "$plugin" > "$work/descriptor.json"
python3 "$analyse" params "$work/quorlix/params.txt" "$work/descriptor.json"
echo "Ardour 7 plays Quorlix"
