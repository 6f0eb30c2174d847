# render, AppTap creation and teardown through the fake audio server.
tessermoor_add_test(tests_tap SOURCES ${CMAKE_CURRENT_LIST_DIR}/TapTests.cpp LIBS tm_Audio TIMEOUT 60)
# AppTap on a private PulseAudio daemon: what the listener hears.
tessermoor_add_test(tests_tap_pulse SOURCES ${CMAKE_CURRENT_LIST_DIR}/PulseTapTests.cpp
  LIBS tm_Audio tm_platform_pulse tm_testsupport_pulse TIMEOUT 180 SOUND_SERVERS)
