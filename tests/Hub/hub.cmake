tessermoor_add_test(tests_hub SOURCES ${CMAKE_CURRENT_LIST_DIR}/HubTests.cpp ${CMAKE_CURRENT_LIST_DIR}/HubFixtures.h LIBS tm_Hub TIMEOUT 120)
# The phone page in headless Chromium, driven over the DevTools protocol.
find_package(Qt6 COMPONENTS WebSockets QUIET)
if(TARGET Qt6::WebSockets)
  tessermoor_add_test(tests_phone_page SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhonePageTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HubFixtures.h LIBS tm_Hub Qt6::WebSockets TIMEOUT 120)
endif()
# Phone control end to end: tessermoor --headless on a private PulseAudio daemon.
tessermoor_add_test(tests_hub_headless SOURCES ${CMAKE_CURRENT_LIST_DIR}/HubHeadlessTests.cpp
  LIBS tm_Foundation Qt6::Network TIMEOUT 120)
add_dependencies(tests_hub_headless tessermoor)
