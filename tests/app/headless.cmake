# tessermoor --headless on a private PulseAudio daemon, stopped with SIGTERM or SIGINT.
tessermoor_add_test(tests_headless SOURCES ${CMAKE_CURRENT_LIST_DIR}/HeadlessTests.cpp
  LIBS tm_Foundation TIMEOUT 180 SOUND_SERVERS)
add_dependencies(tests_headless tessermoor)
# The composition root on fakes: start and stop order, wiring between stores.
tessermoor_add_test(tests_app_services SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppServicesTests.cpp LIBS tm_app TIMEOUT 60)
