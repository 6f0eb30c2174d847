# Object access, the output device and the process catalogue against the fakes.
tessermoor_add_test(tests_audio_objects SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioObjectsTests.cpp LIBS tm_Audio TIMEOUT 60)
tessermoor_add_test(tests_process_catalog SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProcessCatalogTests.cpp LIBS tm_Audio
  TIMEOUT 60)
