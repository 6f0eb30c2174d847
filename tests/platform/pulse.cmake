# PulseAudioHardware and --dump-audio against a private PulseAudio daemon.
tessermoor_add_test(tests_pulse_hardware SOURCES ${CMAKE_CURRENT_LIST_DIR}/PulseHardwareTests.cpp
  ${PROJECT_SOURCE_DIR}/src/Audio/AudioObjects.cpp ${PROJECT_SOURCE_DIR}/src/Audio/OutputDevice.cpp
  LIBS PkgConfig::PULSE TIMEOUT 180)
