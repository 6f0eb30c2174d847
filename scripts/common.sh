# Shared by scripts/run and scripts/test: Debian packages and the build.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TESSERMOOR_BUILD_DIR:-$ROOT/build}"

BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools libgl-dev
  libpulse-dev libqrencode-dev libbenchmark-dev qt6-websockets-dev libxcb1-dev libxcb-xinput-dev
  libxcb-xfixes0-dev libpoppler-qt6-dev libwayland-dev
  libargon2-dev libcurl4-openssl-dev libqt6sql6-sqlite libqt6sql6-psql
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

# install_s3_stand_in: s3rver, the S3 stand-in of the share server's tests,
# from npm into the build tree (once). Without npm's registry the S3 tests
# skip and say why; the rest of the suite does not need it. (A Node.js that
# brings its own npm, as NodeSource's does, conflicts with Debian's npm.)
S3RVER_VERSION=3.7.1
install_s3_stand_in() {
  local folder="$BUILD_DIR/test-tools/s3rver"
  [ -f "$folder/node_modules/s3rver/bin/s3rver.js" ] && return 0
  if ! command -v npm >/dev/null && ! install_packages npm; then
    echo "Could not install npm: the S3 storage tests will skip." >&2
    return 0
  fi
  mkdir -p "$folder"
  if ! timeout 300 npm install --prefix "$folder" --no-audit --no-fund --no-save "s3rver@$S3RVER_VERSION" \
    >"$folder/npm.log" 2>&1; then
    echo "Could not install s3rver from npm (see $folder/npm.log): the S3 storage tests will skip." >&2
  fi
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

# lint_views: qmllint over every file of the Tessermoor.UI module (the views
# see the stores as typed properties, so a misspelt property or call fails
# here). Fails on any warning but the two lines below, which Qt 6.4's
# qmllint gives for sound code: it describes Qt.callLater as a plain value
# and Qt.application as the QtQml one, without the font Qt Quick adds.
# Needs the QtQml and QtQml.Models modules' type descriptions (qml6-module-
# qtqml, qml6-module-qtqml-models), without which it resolves no Timer or
# Connections.
QMLLINT_QT64_FALSE_ALARMS=(
  'Property "callLater" is a QJSValue property'
  'Property "font" not found on type "QQmlApplication"'
)
lint_views() {
  local log
  log="$(mktemp)"
  if cmake --build "$BUILD_DIR" --target tm_UI_qmllint >"$log" 2>&1; then
    rm -f "$log"
    echo "qmllint: the views are clean"
    return 0
  fi
  local warnings
  warnings="$(grep '^Warning: ' "$log" || true)"
  for alarm in "${QMLLINT_QT64_FALSE_ALARMS[@]}"; do
    warnings="$(grep -vF -- "$alarm" <<<"$warnings" || true)"
  done
  if [ -n "$warnings" ] || ! grep -q '^Warning: ' "$log"; then
    cat "$log"
    rm -f "$log"
    echo "qmllint: the views have the faults above" >&2
    return 1
  fi
  rm -f "$log"
  echo "qmllint: the views are clean (but for Qt 6.4's false alarms)"
}

