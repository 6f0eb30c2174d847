# The sanitizers' run-time options for a build with TESSERMOOR_SANITIZE=ON
# (scripts/test --sanitize sources this; so can a developer before ctest).
# Leak checking stays on: the suite leaks nothing as long as every store goes
# before the application object, apart from the system library leaks listed
# (with why) in lsan.supp.
# shellcheck shell=bash
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
