#!/usr/bin/env bash
# The LV2 bundle in Ardour 7, headless: Ardour finds it, renders notes
# through it, and shows its 25 controls with their ranges and enumerations.
# usage: tests/ardour/check-lv2.sh BUNDLE QUORLIX.so QUORLIX-HOST
# Exit 77 (skipped) when Ardour 7 or python3 is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bundle="$1" plugin="$2" host="$3"
. "$root/tests/ardour/prologue.sh" ardour-lv2

# Slice 1 of the demo loop (key C1 = 36) at 0.5 s, slice 3 (D1) at 1.5 s.
"$root/scripts/ardour-check.sh" --lv2 --notes "36@1:1:100,D1@3:1" --seconds 3 "$bundle" "$work/quorlix"
python3 "$analyse" sound 0.5 2.5 "$work/quorlix"/out-*.wav
"$host" slices --demo --export "$work/slices" --quiet
first="$(ls "$work/slices"/*01.wav)" third="$(ls "$work/slices"/*03.wav)"
python3 "$analyse" onset "$work/quorlix/out-1.wav" 0.5 "$first" 3
python3 "$analyse" onset "$work/quorlix/out-1.wav" 1.5 "$third" 3
"$host" info --json "$plugin" > "$work/descriptor.json"
python3 "$analyse" params "$work/quorlix/params.txt" "$work/descriptor.json"
python3 "$analyse" controls "$work/quorlix/ranges.txt" "$work/descriptor.json"
echo "Ardour 7 plays the Quorlix LV2 bundle"
