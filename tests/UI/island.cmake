tessermoor_add_test(tests_island SOURCES ${CMAKE_CURRENT_LIST_DIR}/IslandChromeTests.cpp LIBS tm_UI tm_UIplugin
  TIMEOUT 60)
