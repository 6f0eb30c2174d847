# One frame of the shelf animation (outline path and window mask region)
# against a plain rounded-rectangle path.
# Run: cmake --build <build> --target bench_shelf && <build>/bench/bench_shelf
add_executable(bench_shelf ${CMAKE_CURRENT_LIST_DIR}/ShelfBench.cpp)
target_link_libraries(bench_shelf PRIVATE tm_UI benchmark::benchmark)
