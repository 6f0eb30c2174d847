# The volume module's view on the program's engine over fake services.
tessermoor_add_test(tests_volume_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/VolumeViewTests.cpp LIBS tm_testsupport_views
  TIMEOUT 120)
