# render, AppTap creation and teardown through the fake audio server.
tessermoor_add_test(tests_tap SOURCES ${CMAKE_CURRENT_LIST_DIR}/TapTests.cpp LIBS tm_Audio TIMEOUT 60)
