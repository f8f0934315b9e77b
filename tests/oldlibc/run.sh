#!/usr/bin/env bash
# Loads the built libraries under an older system's C library: Debian 11's
# (glibc 2.31), for arm64, armhf and amd64. apt-get downloads its libc6,
# libc6-dev and linux-libc-dev with a source list and state of its own
# (nothing is installed; the packages stay in build/oldlibc/ for the next
# run), dpkg-deb unpacks each into a root folder, tests/oldlibc/loader.c is
# built against that root, and each library is loaded by it: the ARM ones
# under qemu-user with the root as the emulated system's /, the x86-64 ones
# by the old system's own dynamic loader. Every library plays a note. Then
# the ARM builds' tests that load the libraries (boundary, LV2 driver) and
# the baseline's own test are linked against the old root and run in it.
#
# usage: tests/oldlibc/run.sh [TARGET=BUILD_DIR ...]
#   TARGET is native, aarch64 or armhf; default: each of them in build/TARGET
#   (scripts/main.sh's are build/main-TARGET). Both libraries of a build
#   are loaded: Quorlix.so and lv2-bundle/Quorlix.lv2/Quorlix.so.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cache="$root/build/oldlibc"
suite=bullseye
arches=(arm64 armhf amd64)
packages=(libc6 libc6-dev linux-libc-dev)

builds=("$@")
((${#builds[@]})) || builds=(native="$root/build/native" aarch64="$root/build/aarch64"
                             armhf="$root/build/armhf")

# ---- the old C library, downloaded once ----
debs="$cache/debs"
mkdir -p "$debs"
wanted=()
for a in "${arches[@]}"; do
  for p in "${packages[@]}"; do
    compgen -G "$debs/${p}_*_$a.deb" >/dev/null || wanted+=("$p:$a")
  done
done
if ((${#wanted[@]})); then
  apt="$cache/apt"
  rm -rf "$apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" \
    >"$apt/sources.list"
  options=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
           -o Dir::State::Lists="$apt/lists" -o Dir::State::status=/dev/null
           -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root -o APT::Architectures::=amd64)
  for a in "${arches[@]}"; do options+=(-o APT::Architectures::="$a"); done
  echo "downloading Debian 11's C library: ${wanted[*]}" >&2
  apt-get "${options[@]}" -qq update
  (cd "$debs" && apt-get "${options[@]}" -qq download "${wanted[@]}")
  rm -rf "$apt"
fi

# root_of ARCH: the unpacked root, made once per set of packages.
root_of() {
  local a="$1" dir="$cache/root-$1" stamp f
  stamp="$(cd "$debs" && ls -- *_"$a".deb | tr '\n' ' ')"
  if [[ ! -f "$dir/.unpacked" || "$(cat "$dir/.unpacked")" != "$stamp" ]]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    for f in "$debs"/*_"$a".deb; do dpkg-deb -x "$f" "$dir"; done
    # Links to absolute paths would lead out of the root, into this machine.
    find "$dir" -type l -lname '/*' | while read -r f; do ln -sfn "$dir$(readlink "$f")" "$f"; done
    echo "$stamp" >"$dir/.unpacked"
  fi
  echo "$dir"
}

# The LV2 headers are architecture-free; the old roots do not have them.
headers="$cache/include"
mkdir -p "$headers"
[[ -e "$headers/lv2" ]] || ln -s /usr/include/lv2 "$headers/lv2"

failed=0
for b in "${builds[@]}"; do
  target="${b%%=*}" dir="${b#*=}"
  case "$target" in
    native) arch=amd64 triple=x86_64-linux-gnu cc=gcc ;;
    aarch64) arch=arm64 triple=aarch64-linux-gnu cc=aarch64-linux-gnu-gcc ;;
    armhf) arch=armhf triple=arm-linux-gnueabihf cc=arm-linux-gnueabihf-gcc ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
  sysroot="$(root_of "$arch")"
  loader="$cache/loader-$arch"
  # The cross compilers search this machine's C library before any sysroot:
  # only the compiler's own headers, and the old root's headers, start
  # files and libraries first.
  "$cc" --sysroot="$sysroot" -nostdinc -isystem "$("$cc" -print-file-name=include)" \
    -isystem "$sysroot/usr/include/$triple" -isystem "$sysroot/usr/include" -I "$headers" \
    -B "$sysroot/usr/lib/$triple/" -L "$sysroot/lib/$triple" -L "$sysroot/usr/lib/$triple" \
    -std=c11 -O2 -Wall -Wextra -Werror "$root/tests/oldlibc/loader.c" -o "$loader" -ldl -lm
  case "$arch" in
    amd64) run=("$(echo "$sysroot"/lib/x86_64-linux-gnu/ld-*.so)" --inhibit-cache
                --library-path "$sysroot/lib/x86_64-linux-gnu:$sysroot/usr/lib/x86_64-linux-gnu" "$loader") ;;
    arm64) run=(qemu-aarch64 -L "$sysroot" "$loader") ;;
    armhf) run=(qemu-arm -L "$sysroot" "$loader") ;;
  esac
  # An empty plug-in folder: nothing but the built-in demo loop to play.
  plugins="$cache/Plugins-$target"
  mkdir -p "$plugins"
  for kind in vst lv2; do
    lib="$dir/Quorlix.so"
    [[ "$kind" == lv2 ]] && lib="$dir/lv2-bundle/Quorlix.lv2/Quorlix.so"
    if [[ ! -f "$lib" ]]; then
      echo "FAIL $target $kind: no library at $lib" >&2; failed=1; continue
    fi
    if out="$(MPC_PLUGIN_FOLDER="$plugins" timeout 300 "${run[@]}" "$kind" "$lib" 2>&1)"; then
      echo "ok $target $kind ($lib): $(echo $out)"
    else
      echo "FAIL $target $kind ($lib): $out" >&2; failed=1
    fi
  done
done

# ---- the tests that load the libraries, linked against the old root ----
# The ARM builds' boundary tests (VST), LV2 driver tests and the baseline's
# own test, linked once more from the same objects: the old root's start
# files, C library and dynamic loader, the C++ runtime statically, and the
# baseline's functions for what the newer headers ask of the C library. They
# run under qemu-user in the old root and load the same built libraries.
# (The x86-64 tests link this machine's libsndfile, which no old root has.)
# relink DIR EXE OUT SYSROOT TRIPLE: the build's own link command for EXE,
# with those changes, writing OUT.
relink() {
  local dir="$1" exe="$2" out="$3" sysroot="$4" triple="$5" line extra
  line="$(ninja -C "$dir" -t commands "$exe" | tail -n1)"
  line="${line#': && '}"
  line="${line%' && :'}"
  [[ "$line" == *" -o $exe "* ]] || { echo "no link command for $exe in $dir" >&2; return 1; }
  extra="--sysroot=$sysroot -B $sysroot/usr/lib/$triple/ -L $sysroot/lib/$triple -L $sysroot/usr/lib/$triple"
  extra+=" -static-libstdc++ -static-libgcc -Wl,--gc-sections"
  [[ "$line" == *glibc-baseline.c.o* ]] || extra+=" CMakeFiles/qx_glibc_baseline.dir/cmake/glibc-baseline.c.o"
  line="${line/ -o $exe / -o $out }"
  (cd "$dir" && eval "${line%% *} $extra ${line#* } -lpthread -ldl")
}

for b in "${builds[@]}"; do
  target="${b%%=*}" dir="${b#*=}"
  case "$target" in
    aarch64) arch=arm64 triple=aarch64-linux-gnu qemu=qemu-aarch64 ;;
    armhf) arch=armhf triple=arm-linux-gnueabihf qemu=qemu-arm ;;
    *) continue ;;
  esac
  sysroot="$(root_of "$arch")"
  # Read whole first: grep -q leaves at its first match, and with pipefail
  # the writer's broken pipe would count as no match.
  targets="$(ninja -C "$dir" -t targets all)"
  for exe in tests/quorlix_boundary_tests tests/lv2/quorlix_lv2_tests tests/quorlix_glibc_baseline_tests; do
    name="$(basename "$exe")"
    # Builds without the tests (scripts/main.sh's) have only the libraries.
    grep -q "^$exe:" <<<"$targets" || continue
    out="$cache/$name-$arch"
    tmp="$cache/tmp-$arch"
    mkdir -p "$tmp"
    if ! relink "$dir" "$exe" "$out" "$sysroot" "$triple" >"$out.log" 2>&1; then
      echo "FAIL $target $name: does not link against the old root:" >&2
      tail -n 20 "$out.log" >&2; failed=1; continue
    fi
    # The environment the cross builds' ctest gives them.
    if QX_TEST_TMP="$tmp" QX_EMULATED=1 QX_CHURN_INSTANCES=20 \
        timeout 600 "$qemu" -L "$sysroot" "$out" --gtest_brief=1 >>"$out.log" 2>&1; then
      echo "ok $target $name under glibc 2.31: $(grep -E '^\[  PASSED  \]' "$out.log" | tail -n1)"
    else
      echo "FAIL $target $name under glibc 2.31:" >&2
      tail -n 30 "$out.log" >&2; failed=1
    fi
  done
done
exit $failed
