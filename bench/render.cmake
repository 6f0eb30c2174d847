# render against memset + memcpy of the same 512-frame stereo block.
# Run: cmake --build <build> --target bench_render && <build>/bench/bench_render
add_executable(bench_render ${CMAKE_CURRENT_LIST_DIR}/RenderBench.cpp)
target_link_libraries(bench_render PRIVATE tm_Audio benchmark::benchmark)
