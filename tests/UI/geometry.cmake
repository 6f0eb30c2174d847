tessermoor_add_test(tests_notch_geometry SOURCES ${CMAKE_CURRENT_LIST_DIR}/NotchGeometryTests.cpp LIBS tm_UI TIMEOUT 60)
