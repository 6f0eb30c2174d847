tessermoor_add_test(tests_inbox SOURCES ${CMAKE_CURRENT_LIST_DIR}/InboxStoreTests.cpp LIBS tm_Notifications TIMEOUT 60)
