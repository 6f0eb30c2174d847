# LinuxProcessInfo: /proc and desktop entries, with entries of the test's own.
tessermoor_add_test(tests_process_info SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProcessInfoTests.cpp LIBS tm_platform_linux
  TIMEOUT 60)
