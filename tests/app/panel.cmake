# The island as a real window on a private X server (Xvfb and openbox),
# driven with xdotool: geometry, window states, ear clicks, Escape.
tessermoor_add_test(tests_panel SOURCES ${CMAKE_CURRENT_LIST_DIR}/PanelTests.cpp LIBS tm_app TIMEOUT 300)
add_dependencies(tests_panel tessermoor)
