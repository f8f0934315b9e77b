#!/usr/bin/env bash
# The bundle's Turtle against the LV2 specifications' own schemas (as
# lv2-dev installs them) with sord_validate, then lv2info: it must list the
# plug-in without a warning, with 25 input controls, 3 output controls, one
# atom input and two audio outputs.
# usage: tests/lv2/validate.sh BUNDLE    (exit 77 when sordi or lilv-utils is missing)
set -euo pipefail
bundle="$(cd "$1" && pwd)"
command -v sord_validate >/dev/null || { echo "skipped: sord_validate (sordi) is not installed"; exit 77; }
command -v lv2info >/dev/null || { echo "skipped: lv2info (lilv-utils) is not installed"; exit 77; }

mapfile -t schemas < <(dpkg -L lv2-dev 2>/dev/null | grep '^/usr/lib/lv2/.*\.ttl$' | grep -v -e '/eg-' -e 'lv2plug\.in' | sort)
((${#schemas[@]} > 20)) || { echo "the LV2 schema files of lv2-dev are missing" >&2; exit 1; }
report="$(sord_validate "${schemas[@]}" "$bundle"/*.ttl 2>&1)" || { echo "$report" >&2; exit 1; }
echo "$report" | tail -1
echo "$report" | grep -q "^Found 0 errors" || { echo "$report" >&2; exit 1; }

work="$(mktemp -d "${QX_TEST_TMP:-/tmp}/lv2info-XXXXXX" 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lv2"
cp -r "$bundle" "$work/lv2/"
uri="$(sed -n 's/^<\([^>]*\)>$/\1/p' "$bundle/manifest.ttl" | head -1)"
LV2_PATH="$work/lv2:/usr/lib/lv2" lv2info "$uri" >"$work/info.txt" 2>"$work/warnings.txt"
if [[ -s "$work/warnings.txt" ]]; then
  echo "lv2info warned:" >&2; cat "$work/warnings.txt" >&2; exit 1
fi
# The kinds of port lv2info lists, counted.
counts="$(python3 - "$work/info.txt" <<'PY'
import collections, re, sys
kinds, types, more = collections.Counter(), None, False
for line in open(sys.argv[1]):
    if re.match(r"^\tPort \d+:", line):
        if types: kinds[" ".join(sorted(types))] += 1
        types, more = [], False
    elif types is not None and (line.startswith("\t\tType:") or more):
        m = re.match(r"^\t\t(Type:)?\s+http\S*#(\w+)\s*$", line)
        more = bool(m)
        if m: types.append(m.group(2))
if types: kinds[" ".join(sorted(types))] += 1
for kind, n in sorted(kinds.items()): print(f"{n}: {kind}")
PY
)"
echo "$counts"
expect="1: AtomPort InputPort
1: AtomPort OutputPort
2: AudioPort OutputPort
25: ControlPort InputPort
3: ControlPort OutputPort"
if [[ "$counts" != "$expect" ]]; then
  echo "lv2info lists other ports than expected" >&2; exit 1
fi
echo "lv2info lists $uri without warnings"
