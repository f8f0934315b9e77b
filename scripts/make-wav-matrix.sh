#!/usr/bin/env bash
# Regenerates the WAV reference matrix: one short file per accepted encoding,
# channel count and a spread of rates, written by sox, each with libsndfile's
# decoding beside it as raw little-endian 32-bit floats (all channels
# interleaved). The WAV reader's tests compare every decoded value with it,
# on every build (the cross builds have neither sox nor libsndfile).
#
# usage: scripts/make-wav-matrix.sh [OUT_DIR]   (default tests/data/wav)
# needs: sox, libsndfile1-dev, a C compiler, pkg-config
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/tests/data/wav}"
mkdir -p "$out"
tool="$(mktemp -d)"
trap 'rm -rf "$tool"' EXIT
cc -O2 -o "$tool/wav_reference" "$root/scripts/wav_reference.c" $(pkg-config --cflags --libs sndfile)

rm -f "$out"/*.wav "$out"/*.f32 "$out/manifest.txt"
echo "# file channels frames rate (reference: file with .f32 for .wav)" > "$out/manifest.txt"

# Per channel a different signal; the noise is driven into clipping so the
# extreme codes of every encoding occur.
signal() {
  local channels=$1
  case $channels in
    1) echo "whitenoise vol 2" ;;
    2) echo "whitenoise sine 997 vol 1.5" ;;
    *) echo "whitenoise sine 997 square 311 sawtooth 53 vol 1.5" ;;
  esac
}

make() {  # name rate channels bits encoding frames [extra sox output options]
  local name=$1 rate=$2 channels=$3 bits=$4 encoding=$5 frames=$6; shift 6
  local file="$out/$name.wav"
  # shellcheck disable=SC2046
  sox -D -R -r "$rate" -c "$channels" -n -b "$bits" -e "$encoding" "$@" "$file" \
    synth "${frames}s" $(signal "$channels") 2>/dev/null
  local info
  info=$("$tool/wav_reference" "$file" "$out/$name.f32")
  echo "$name.wav $info" >> "$out/manifest.txt"
}

rates=(4000 8000 22050 44100 48000 96000 384000)
i=0
for entry in "pcm8 8 unsigned-integer" "pcm16 16 signed-integer" "pcm24 24 signed-integer" \
            "pcm32 32 signed-integer" "float32 32 floating-point" "float64 64 floating-point"; do
  read -r label bits encoding <<< "$entry"
  for channels in 1 2 4; do
    rate=${rates[$((i % ${#rates[@]}))]}
    i=$((i + 1))
    make "${label}_${channels}ch_${rate}" "$rate" "$channels" "$bits" "$encoding" 257
  done
done
# Both ends of the accepted rates in the most common encoding, and exactly
# the 16-frame minimum.
make pcm16_2ch_4000 4000 2 16 signed-integer 300
make pcm16_2ch_384000 384000 2 16 signed-integer 300
make pcm16_1ch_48000_minimum 48000 1 16 signed-integer 16
echo "wrote $(($(wc -l < "$out/manifest.txt") - 1)) files to $out"
