#!/usr/bin/env bash
# The single list of Debian 12 packages that building, testing and running
# Varomby need. Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config ccache
  clang-format clang-tidy           # the tree's format check and its lint configuration
  clang libclang-rt-14-dev          # fuzz targets (libFuzzer) and sanitizers
  # libraries
  qt6-base-dev libgl-dev            # the window (Qt 6 Widgets)
  qt6-translations-l10n             # Qt's Chinese texts for the window's standard dialogs
  libzydis-dev                      # x86 decoding
  libunicorn-dev                    # runs 32-bit image code on 64-bit hosts
  libsimdjson-dev                   # reads patches (JSON Lines) for varomby-cli apply
  libssl-dev                        # SHA-256 of patched files (libcrypto)
  gcc-mingw-w64-i686                # builds the skin DLL and 32-bit test DLLs
  gcc-mingw-w64-x86-64              # builds 64-bit test DLLs
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-noto-cjk         # window tests and screenshots under X
  time                              # peak memory in the benchmarks (/usr/bin/time)
  xxd                               # patches in xxd's form are applied with xxd -r in the tests
  openssl                           # the patch benchmark's peer (openssl dgst -sha256)
  qemu-user g++-multilib            # the 32-bit native call thunk tests
  # the Debian package and its checks
  dpkg-dev file lintian             # dpkg-shlibdeps, stripped binaries, the package check
  man-db desktop-file-utils         # manual pages and the desktop entry are checked
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Wait for another apt or dpkg (an unattended upgrade on a fresh machine)
# to release its lock instead of failing at once.
wait_for_lock=(-o DPkg::Lock::Timeout=600)
"${sudo_cmd[@]}" apt-get "${wait_for_lock[@]}" update -qq
"${sudo_cmd[@]}" apt-get "${wait_for_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
