tessermoor_add_test(tests_notch_geometry SOURCES ${CMAKE_CURRENT_LIST_DIR}/NotchGeometryTests.cpp LIBS tm_UI TIMEOUT 60)
tessermoor_add_test(tests_shelf SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShelfTests.cpp LIBS tm_UI TIMEOUT 60)
