#!/usr/bin/env bash
# check_server_package.sh <build dir> <version>: builds the tessermoor-server
# .deb with CPack into a scratch folder, unpacks it and checks its fields,
# its files and its system unit.
set -euo pipefail
build=$1 version=$2
source "$(dirname "$0")/../support/package_checks.sh"
build_deb "$build/CPackServerConfig.cmake"

unit=usr/lib/systemd/system/tessermoor-server.service
expected=$(printf '%s\n' usr/bin/tessermoor-server usr/bin/tessermoor-server-token "$unit" \
  usr/share/doc/tessermoor-server/server.md | sort)
files=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
[ "$files" = "$expected" ] || fail "files in the package:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"
[ -x "$root/usr/bin/tessermoor-server" ] && [ -x "$root/usr/bin/tessermoor-server-token" ] \
  || fail "the programs are not executable"

[ "$(dpkg-deb -f "$deb" Package)" = tessermoor-server ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for package in libargon2-1 libqt6sql6 libqt6sql6-sqlite libqt6network6; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done
# Nothing of the desktop program.
for package in libpulse0 libqt6gui6 libqt6quick6; do
  ! grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends has $package: $depends"
done

# The packaged program answers: a token made, the server started on a free
# port, the account read with it.
data=$scratch/data
token=$("$root/usr/bin/tessermoor-server" --data "$data" token add check | tail -n 1)
[ ${#token} -eq 43 ] || fail "token add printed: $token"
"$root/usr/bin/tessermoor-server" --data "$data" --listen 127.0.0.1:0 >"$scratch/out.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 100); do grep -q "Listening on" "$scratch/out.log" && break; sleep 0.1; done
base=$(sed -n 's/^Listening on //p' "$scratch/out.log")
[ -n "$base" ] || fail "the server did not start: $(cat "$scratch/out.log")"
account=$(curl -sf -H "x-tessermoor-upload: $token" "${base}api/account") || fail "api/account did not answer"
[ "$account" = '{"quota":2147483648,"used":0}' ] || fail "api/account answered $account"

# The unit: a dynamic user with its state folder as the data folder.
grep -qx 'ExecStart=/usr/bin/tessermoor-server --data /var/lib/tessermoor-server $TESSERMOOR_SERVER_OPTIONS' \
  "$root/$unit" || fail "ExecStart of $unit"
grep -qx 'DynamicUser=yes' "$root/$unit" || fail "DynamicUser= of $unit"
grep -qx 'StateDirectory=tessermoor-server' "$root/$unit" || fail "StateDirectory= of $unit"
grep -q '/usr/bin/tessermoor-server --data /var/lib/tessermoor-server token "\$@"' \
  "$root/usr/bin/tessermoor-server-token" || fail "the token helper's command"
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$scratch/unit"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$root/$unit" >"$scratch/unit/$(basename "$unit")"
  report=$(systemd-analyze verify "$scratch/unit/$(basename "$unit")" 2>&1) && [ -z "$report" ] \
    || fail "systemd-analyze verify: $report"
else
  echo "SKIP: systemd-analyze is not installed, so the unit's syntax is not verified"
fi
echo "PASS: $(basename "$deb")"
