# PulseAudioHardware and --dump-audio against a private PulseAudio daemon.
tessermoor_add_test(tests_pulse_hardware SOURCES ${CMAKE_CURRENT_LIST_DIR}/PulseHardwareTests.cpp
  LIBS tm_Audio PkgConfig::PULSE TIMEOUT 180)
tessermoor_add_test(tests_pulse_mirror SOURCES ${CMAKE_CURRENT_LIST_DIR}/PulseMirrorTests.cpp LIBS PkgConfig::PULSE
  TIMEOUT 60)
