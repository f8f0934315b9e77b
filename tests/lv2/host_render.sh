#!/usr/bin/env bash
# quorlix-host renders the LV2 bundle as it renders the VST library: the
# same notes and settings give the same samples (within 1e-6), with the
# transport stopped and rolling, with a sample folder, and through a state
# the LV2 render saved.
# usage: tests/lv2/host_render.sh QUORLIX-HOST QUORLIX.so BUNDLE
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
host="$1" vst="$2" bundle="$3"
base="${QX_TEST_TMP:-/tmp}"
mkdir -p "$base"
work="$(mktemp -d "$base/lv2-host-XXXXXX")"
trap 'rm -rf "$work"' EXIT

same() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
sys.path.insert(0, sys.argv[3] + "/tests/ardour")
from analyse import read_wav
ra, a = read_wav(sys.argv[1])
rb, b = read_wav(sys.argv[2])
if ra != rb or len(a) != len(b) or any(len(x) != len(y) for x, y in zip(a, b)):
    sys.exit(f"{sys.argv[2]}: {rb} Hz, {len(b)} channels differ from {sys.argv[1]}")
worst = max(abs(x - y) for ca, cb in zip(a, b) for x, y in zip(ca, cb))
loud = max(abs(x) for c in a for x in c)
if loud < 0.01 or worst > 1e-6:
    sys.exit(f"{sys.argv[2]}: peak {loud:.3f}, largest difference {worst:.3g} from {sys.argv[1]}")
print(f"the same samples as {sys.argv[1].rsplit('/', 1)[-1]} (peak {loud:.3f}, largest difference {worst:.3g})")
PY
}

render_both() {
  local name="$1"; shift
  "$host" render "$vst" -o "$work/$name-vst.wav" "$@" 2>/dev/null
  "$host" render "$bundle" -o "$work/$name-lv2.wav" "$@" 2>/dev/null
  echo -n "$name: "
  same "$work/$name-vst.wav" "$work/$name-lv2.wav" "$root"
}

render_both transient --notes '36@0:0.5,38@0.5:0.25,41@1:1:70' --seconds 2 \
  --set chopmode=Transient --set pitch=3 --set filttype=Low-pass --set cutoff=1500
render_both flip --notes '24@0:3' --seconds 3 --play --tempo 100 --set flip=Shuffle --set swing=60 --block 300
mkdir -p "$work/samples"
python3 - "$work/samples/tone.wav" <<'PY'
import math, struct, sys
rate, n = 22050, 22050
data = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 330 * i / rate) * (1 - i / n))) for i in range(n))
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(data)) + data)
PY
render_both sample --notes '36@0:1,37@1:1' --seconds 2 --samples "$work/samples" --set sample=1 --set chopmode='8 Equal'

# Without --samples the bundle finds its samples where a user puts them:
# "Quorlix Samples" beside the folder that holds the bundle, and the
# bundle's own Content/Samples. Both play the file the VST render played.
unset MPC_PLUGIN_FOLDER
mkdir -p "$work/beside/lv2" "$work/beside/Quorlix Samples" "$work/inside/lv2"
cp -r "$bundle" "$work/beside/lv2/"
cp "$work/samples/tone.wav" "$work/beside/Quorlix Samples/"
cp -r "$bundle" "$work/inside/lv2/"
mkdir -p "$work/inside/lv2/Quorlix.lv2/Content/Samples"
cp "$work/samples/tone.wav" "$work/inside/lv2/Quorlix.lv2/Content/Samples/"
for place in beside inside; do
  "$host" render "$work/$place/lv2/Quorlix.lv2" -o "$work/$place.wav" --notes '36@0:1,37@1:1' --seconds 2 \
    --set sample=1 --set chopmode='8 Equal' 2>/dev/null
  echo -n "sample folder $place: "
  same "$work/sample-vst.wav" "$work/$place.wav" "$root"
done

# A state the LV2 render saves brings back the same sound.
"$host" render "$bundle" -o "$work/saved.wav" --notes '37@0:1' --seconds 1.5 --set reverse=On \
  --set volume=-9 --set playmode=Loop --save-state "$work/state.ttl" 2>/dev/null
"$host" render "$bundle" -o "$work/restored.wav" --notes '37@0:1' --seconds 1.5 --state "$work/state.ttl" 2>/dev/null
echo -n "state: "
same "$work/saved.wav" "$work/restored.wav" "$root"
