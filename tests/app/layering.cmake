# Every #include "…" under src/ follows the layer table in LayeringTests.cpp.
tessermoor_add_test(tests_layering SOURCES ${CMAKE_CURRENT_LIST_DIR}/LayeringTests.cpp TIMEOUT 60)
