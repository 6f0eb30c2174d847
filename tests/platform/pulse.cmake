# PulseAudioHardware and --dump-audio against a private PulseAudio daemon.
tessermoor_add_test(tests_pulse_hardware SOURCES ${CMAKE_CURRENT_LIST_DIR}/PulseHardwareTests.cpp
  LIBS tm_Audio tm_platform_pulse tm_testsupport_pulse TIMEOUT 180 SOUND_SERVERS)
tessermoor_add_test(tests_pulse_mirror SOURCES ${CMAKE_CURRENT_LIST_DIR}/PulseMirrorTests.cpp LIBS tm_platform_pulse
  TIMEOUT 60)
