# CPU the program takes while it only shows the island, collapsed and
# expanded on the volume module (see bench/idle).
add_executable(bench_idle ${CMAKE_CURRENT_LIST_DIR}/IdleBench.cpp)
target_link_libraries(bench_idle PRIVATE tm_Audio tm_testsupport)
add_dependencies(bench_idle tessermoor)
