# Latency and CPU time a tap adds on a private PulseAudio daemon (see bench/tap_latency).
add_executable(bench_tap_latency ${CMAKE_CURRENT_LIST_DIR}/TapLatency.cpp)
target_link_libraries(bench_tap_latency PRIVATE tm_Audio tm_platform_pulse tm_testsupport)
