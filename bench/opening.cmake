# Frames the island shows while it opens, against the display's frame rate
# and a minimal Qt Quick window (bench_quick_window, declared in idle.cmake).
# Run: cmake --build <build> --target bench_opening && <build>/bench/bench_opening <build>/src/app/tessermoor
add_executable(bench_opening ${CMAKE_CURRENT_LIST_DIR}/OpeningFrames.cpp)
target_link_libraries(bench_opening PRIVATE tm_Foundation tm_testsupport)
add_dependencies(bench_opening tessermoor bench_quick_window)
