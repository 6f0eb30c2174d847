tessermoor_add_test(tests_plugins SOURCES ${CMAKE_CURRENT_LIST_DIR}/PluginStoreTests.cpp LIBS tm_Plugins TIMEOUT 120)
