# Shared by scripts/run and scripts/test: Debian packages and the build.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TESSERMOOR_BUILD_DIR:-$ROOT/build}"

BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-declarative-dev libgl-dev
  libpulse-dev libqrencode-dev libbenchmark-dev qt6-websockets-dev libxcb1-dev libxcb-xinput-dev libpoppler-qt6-dev
)
# What the program loads at run time (also its Debian package's dependencies),
# and the sound server and session bus it talks to.
mapfile -t RUNTIME_PACKAGES < <(grep -v '^#' "$ROOT/packaging/runtime-packages.txt")
RUNTIME_PACKAGES+=(pulseaudio pulseaudio-utils dbus)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the named Debian packages that are not installed yet.
install_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# build_tessermoor [<target>…]: configures (with the options in CMAKE_OPTIONS)
# and builds the named targets (all by default). The sources of a target are
# compiled eight to a unit, which parses Qt's headers an eighth as often;
# TESSERMOOR_UNITY_BUILD=OFF compiles each alone.
CMAKE_OPTIONS=()
build_tessermoor() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_UNITY_BUILD="${TESSERMOOR_UNITY_BUILD:-ON}" "${CMAKE_OPTIONS[@]}"
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "$BUILD_DIR" --parallel "$(nproc)" "${targets[@]}"
}
