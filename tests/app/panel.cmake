# The island as a real window on a private X server (Xvfb and openbox),
# driven with xdotool: geometry, window states, ear clicks, Escape, clicks
# that pass through, file drags, the tray icon. panel_test_window is the
# other program's window the tests click on and drag files from.
add_executable(panel_test_window ${CMAKE_CURRENT_LIST_DIR}/PanelTestWindow.cpp)
target_link_libraries(panel_test_window PRIVATE Qt6::Widgets)
tessermoor_add_test(tests_panel SOURCES ${CMAKE_CURRENT_LIST_DIR}/PanelTests.cpp LIBS tm_app TIMEOUT 300)
target_compile_definitions(tests_panel PRIVATE PANEL_TEST_WINDOW="$<TARGET_FILE:panel_test_window>")
add_dependencies(tests_panel tessermoor panel_test_window)
