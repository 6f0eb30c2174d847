tessermoor_add_test(tests_nowplaying SOURCES ${CMAKE_CURRENT_LIST_DIR}/NowPlayingTests.cpp LIBS tm_Media tm_platform_linux TIMEOUT 120)
