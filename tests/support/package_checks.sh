# Sourced by the package checks: a scratch folder removed on exit, fail(),
# and build_deb CONFIG, which runs CPack with CONFIG, expects exactly one .deb
# and unpacks it. It sets $deb (the package) and $root (where it was unpacked).
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

build_deb() {
  if ! cpack --config "$1" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    fail "cpack could not build the package"
  fi
  local debs=("$scratch"/out/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
  deb=${debs[0]}
  root=$scratch/root
  dpkg-deb -x "$deb" "$root"
}
