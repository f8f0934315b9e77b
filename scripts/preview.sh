#!/usr/bin/env bash
# Builds the native plug-in and quorlix-host, then renders a preview of
# Quorlix on its built-in "Demo Loop 92" into one folder:
#   quorlix-preview.wav  the 16 slices played in turn (one bar of sixteenths),
#                        then the same bar re-played by the flip sequencer
#                        in "Shuffle"
#   slice-map.svg        the demo loop's slice map
#   slices/              every slice as a WAV file, and a MIDI file that
#                        re-plays the loop
# usage: scripts/preview.sh [OUTPUT_FOLDER]   (default: out/preview)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/out/preview}"
# QX_BUILD_DIR: use an existing native build instead of building one.
build="${QX_BUILD_DIR:-$root/build/native}"
if [[ -z "${QX_BUILD_DIR:-}" ]]; then "$root/scripts/build.sh" native >/dev/null; fi
host="$build/tools/cli/quorlix-host"
plugin="$build/Quorlix.so"
[[ -x "$host" ]] || { echo "preview: $host was not built (libsndfile and CLI11 are needed)" >&2; exit 1; }

mkdir -p "$out"
out="$(cd "$out" && pwd)"
rm -rf "$out/slices"

"$host" slices --demo --svg "$out/slice-map.svg" --export "$out/slices" --quiet

# The loop's own tempo: the plug-in detects it, and the flip sequencer
# follows the host's.
tempo=92
notes=""
for i in $(seq 0 15); do
  notes+="$((36 + i))@$(awk "BEGIN{print $i * 0.25}"):0.25,"
done
notes+="24@4:4"   # the flip note (C0) held for one bar
"$host" render "$plugin" --out "$out/quorlix-preview.wav" --rate 48000 --tempo "$tempo" --play \
  --set flip=Shuffle --notes "$notes" --quiet

echo "Quorlix preview in $out:"
echo "  quorlix-preview.wav  the 16 slices of \"Demo Loop 92\" in turn, then the same bar by the flip sequencer (\"Shuffle\")"
echo "  slice-map.svg        the slice map: waveform, onsets, slice boundaries and their keys, tempo and key"
echo '  slices/              the 16 slices as WAV files, "Demo Loop 92.mid", which re-plays the loop, and the slice list "Demo Loop 92.csv"'
