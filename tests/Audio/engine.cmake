tessermoor_add_test(tests_audio_engine SOURCES EngineTests.cpp LIBS tm_Audio tm_Notifications TIMEOUT 120)
