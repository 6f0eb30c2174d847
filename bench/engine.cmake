# Mixer engine refresh and meter tick against one catalogue snapshot alone.
# Run: cmake --build <build> --target bench_engine && <build>/bench/bench_engine
add_executable(bench_engine ${CMAKE_CURRENT_LIST_DIR}/EngineBench.cpp)
target_link_libraries(bench_engine PRIVATE tm_Audio tm_Notifications tm_testsupport benchmark::benchmark)
