tessermoor_add_test(tests_hub SOURCES ${CMAKE_CURRENT_LIST_DIR}/HubTests.cpp ${CMAKE_CURRENT_LIST_DIR}/HubFixtures.h LIBS tm_Hub TIMEOUT 120)
