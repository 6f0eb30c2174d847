tessermoor_add_test(tests_clipboard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClipboardTests.cpp
  LIBS tm_Clipboard tm_platform_linux
  TIMEOUT 120)
