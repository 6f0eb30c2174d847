# The engine's state machine on the fake audio server.
tessermoor_add_test(tests_audio_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/EngineTests.cpp
  LIBS tm_Audio tm_Notifications TIMEOUT 120)
# The engine on a private PulseAudio daemon: what the listener hears.
tessermoor_add_test(tests_audio_engine_pulse SOURCES ${CMAKE_CURRENT_LIST_DIR}/EnginePulseTests.cpp
  LIBS tm_Audio tm_Notifications tm_platform_pulse tm_platform_linux TIMEOUT 180 SOUND_SERVERS)
