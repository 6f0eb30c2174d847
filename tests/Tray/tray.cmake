tessermoor_add_test(tests_tray
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TrayTests.cpp
  LIBS tm_Tray tm_Notifications tm_platform_linux
  TIMEOUT 120)
tessermoor_add_test(tests_tray_thumbnails
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TrayThumbnailTests.cpp
  LIBS tm_Tray tm_Notifications tm_platform_linux
  TIMEOUT 120)
