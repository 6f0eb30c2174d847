# The web service clients (worldwide share links, companion relay) against
# the fake web service on loopback.
tessermoor_add_test(tests_cloudshare SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudShareTests.cpp
  LIBS tm_Hub tm_Notifications TIMEOUT 120)
# The large upload measures resident memory: no AddressSanitizer quarantine
# holding freed buffers (see soak.cmake).
tessermoor_asan_options(tests_cloudshare quarantine_size_mb=0)
tessermoor_add_test(tests_companion_relay SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompanionRelayTests.cpp
  LIBS tm_Hub tm_Notifications TIMEOUT 120)
tessermoor_add_test(tests_headless_companion SOURCES ${CMAKE_CURRENT_LIST_DIR}/HeadlessCompanionTests.cpp
  LIBS tm_Hub tm_Notifications TIMEOUT 120)
add_dependencies(tests_headless_companion tessermoor)
# What the share view does: links made and copied, files deleted with their links.
tessermoor_add_test(tests_share_actions SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShareActionsTests.cpp
  LIBS tm_Hub tm_Clipboard tm_Notifications TIMEOUT 120)
# The share and companion views on every store over fakes, against the fake
# web service and a real local hub; QR codes read back with zbar.
if(TARGET tm_testsupport_qr)
  tessermoor_add_test(tests_share_views SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShareViewTests.cpp
    LIBS tm_testsupport_views tm_testsupport_qr TIMEOUT 180)
endif()
