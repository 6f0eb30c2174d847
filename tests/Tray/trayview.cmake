# The files view on the tray store over fakes: drops, rows and their menu.
tessermoor_add_test(tests_tray_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/TrayViewTests.cpp LIBS tm_testsupport_views
  TIMEOUT 120)
