# CPU the program takes while it only shows the island, collapsed and
# expanded on the volume module, and the quiet island's memory and start-up
# against a minimal Qt Quick window (see bench/idle).
add_executable(bench_idle ${CMAKE_CURRENT_LIST_DIR}/IdleBench.cpp)
target_link_libraries(bench_idle PRIVATE tm_Audio tm_testsupport)
add_executable(bench_quick_window ${CMAKE_CURRENT_LIST_DIR}/QuickWindow.cpp)
target_link_libraries(bench_quick_window PRIVATE Qt6::Gui Qt6::Quick Qt6::Qml)
add_dependencies(bench_idle tessermoor bench_quick_window)
