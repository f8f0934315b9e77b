#!/usr/bin/env bash
# Installs every package the build, the tests and the tools need (Debian).
# Safe to run again: only missing packages are fetched. Not being root, it
# runs apt-get through sudo and says so first.
#   scripts/install-deps.sh          everything scripts/test.sh needs
#   scripts/install-deps.sh --main   only what scripts/main.sh needs: the
#                                    compilers, CMake, Ninja, libsndfile, CLI11, LV2 headers, lilv
set -euo pipefail

if [[ "${1:-}" == "--main" ]]; then
  packages=(cmake ninja-build g++ make pkg-config g++-aarch64-linux-gnu g++-arm-linux-gnueabihf
            libsndfile1-dev libcli11-dev lv2-dev liblilv-dev binutils file)
  QX_WITH_ARDOUR=0
  QX_MAIN_ONLY=1
else
packages=(
  cmake ninja-build g++ make pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
  clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14
  sox libsndfile1-dev aubio-tools libcli11-dev midicsv
  amsynth dpf-plugins-vst
  locales valgrind binutils file debian-archive-keyring
  lv2-dev liblilv-dev lilv-utils sordi
  libxml2-utils dosfstools fusefat
)
fi
if [[ "${QX_WITH_ARDOUR:-1}" == 1 ]]; then
  packages+=(ardour)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

if ((${#missing[@]})); then
  if [[ -n "$SUDO" ]]; then
    echo "installing with sudo apt-get (you may be asked for your password): ${missing[*]}" >&2
  else
    echo "installing: ${missing[*]}" >&2
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A comma-decimal locale, so the tests can prove numbers ignore the host's locale.
if [[ "${QX_MAIN_ONLY:-0}" == 0 ]] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "warning: could not generate de_DE.UTF-8" >&2
fi
