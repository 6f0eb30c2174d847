# Object access, the output device and the process catalogue against the fakes.
set(AUDIO_CORE_SOURCES ${PROJECT_SOURCE_DIR}/src/Audio/AudioObjects.cpp ${PROJECT_SOURCE_DIR}/src/Audio/OutputDevice.cpp
  ${PROJECT_SOURCE_DIR}/src/Audio/ProcessCatalog.cpp)
tessermoor_add_test(tests_audio_objects SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioObjectsTests.cpp ${AUDIO_CORE_SOURCES}
  TIMEOUT 60)
tessermoor_add_test(tests_process_catalog SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProcessCatalogTests.cpp
  ${AUDIO_CORE_SOURCES} TIMEOUT 60)
