# What the Ardour checks share, sourced as `. prologue.sh NAME` after `root`
# is set: exit 77 (skipped) when Ardour 7 or python3 is missing, otherwise a
# scratch folder $work (removed on exit) and the analysis script $analyse.
command -v ardour7-lua >/dev/null || { echo "skipped: Ardour 7 is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 77; }
base="${QX_TEST_TMP:-/tmp}"
mkdir -p "$base"
work="$(mktemp -d "$base/$1-XXXXXX")"
trap 'rm -rf "$work"' EXIT
analyse="$root/tests/ardour/analyse.py"
