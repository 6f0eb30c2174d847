#!/usr/bin/env bash
# check_package.sh <build dir> <source dir> <version> <libdir>: builds the .deb
# with CPack into a scratch folder, unpacks it and checks its fields and files.
set -euo pipefail
build=$1 source=$2 version=$3 libdir=$4
source "$(dirname "$0")/../support/package_checks.sh"
build_deb "$build/CPackConfig.cmake"

# Files: exactly a desktop install, and the resources folder left empty for
# the optional ShareSecret.txt (the program reads ../share/tessermoor beside
# its binary).
desktop=usr/share/applications/app.tessermoor.Tessermoor.desktop
icons=usr/share/icons/hicolor/scalable/apps
unit=usr/share/systemd/user/tessermoor-headless.service
# The PDF page module the program loads from ../<libdir>/tessermoor.
pdf=usr/$libdir/tessermoor/libtessermoor-pdf.so
expected=$(printf '%s\n' usr/bin/tessermoor "$pdf" "$desktop" "$icons/app.tessermoor.Tessermoor.svg" "$unit" | sort)
files=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
[ "$files" = "$expected" ] || fail "files in the package:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"
[ -d "$root/usr/share/tessermoor" ] || fail "no usr/share/tessermoor folder"
[ -x "$root/usr/bin/tessermoor" ] || fail "usr/bin/tessermoor is not executable"
[ "$("$root/usr/bin/tessermoor" --version)" = "tessermoor $version" ] || fail "the packaged binary's --version"

# Fields: name, the project version, and what it needs at run time: the
# package of every library the binary and the module link, and what it
# loads besides.
[ "$(dpkg-deb -f "$deb" Package)" = tessermoor ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
depends=$(dpkg-deb -f "$deb" Depends)
declared=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends") # the names alone, one a line
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
dynamic=$(readelf -d "$root/usr/bin/tessermoor" "$root/$pdf") || fail "readelf cannot read usr/bin/tessermoor or $pdf"
needed=()
for soname in $(sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' <<<"$dynamic"); do
  owner=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | head -n 1 | cut -d: -f1)
  [ -n "$owner" ] || fail "no installed package holds $soname"
  needed+=("$owner")
done
mapfile -t loaded < <(grep -v '^#' "$source/packaging/runtime-packages.txt")
for package in "${needed[@]}" "${loaded[@]}"; do
  grep -qxF "$package" <<<"$declared" || fail "Depends lacks $package: $depends"
done

# The desktop entry: valid, starting the packaged binary with the packaged icon.
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (Debian package desktop-file-utils)"
desktop-file-validate "$root/$desktop" || fail "desktop-file-validate rejects $desktop"
grep -qx 'Categories=AudioVideo;Audio;Utility;' "$root/$desktop" || fail "categories of $desktop"
exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root/$desktop")
[ -x "$root/usr/bin/$exec" ] || fail "Exec=$exec is not the packaged binary"
icon=$(sed -n 's/^Icon=//p' "$root/$desktop")
grep -q '<svg ' "$root/$icons/$icon.svg" 2>/dev/null || fail "Icon=$icon has no SVG in $icons"

# The user unit runs the installed binary headless and restarts it on failure.
grep -qx 'ExecStart=/usr/bin/tessermoor --headless' "$root/$unit" || fail "ExecStart of $unit"
grep -qx 'Restart=on-failure' "$root/$unit" || fail "Restart= of $unit"
if command -v systemd-analyze >/dev/null; then
  # verify wants ExecStart to exist, so it reads a copy that starts the unpacked
  # binary; it reports a bad line on stderr and still exits 0.
  mkdir -p "$scratch/unit" "$scratch/runtime" && chmod 700 "$scratch/runtime"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$root/$unit" >"$scratch/unit/$(basename "$unit")"
  report=$(XDG_RUNTIME_DIR=$scratch/runtime systemd-analyze --user verify "$scratch/unit/$(basename "$unit")" 2>&1) \
    && [ -z "$report" ] || fail "systemd-analyze verify: $report"
else
  echo "SKIP: systemd-analyze is not installed, so the unit's syntax is not verified"
fi
echo "PASS: $(basename "$deb")"
