# The sanitizers' run-time options for a build with TESSERMOOR_SANITIZE=ON
# (scripts/test --sanitize sources this; so can a developer before ctest).
# Leak checking stays on with no suppressions: the suite leaks nothing, the
# system libraries included, as long as every store goes before the
# application object.
# shellcheck shell=bash
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
