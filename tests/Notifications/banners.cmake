tessermoor_add_test(tests_banners SOURCES ${CMAKE_CURRENT_LIST_DIR}/BannerTests.cpp LIBS tm_Notifications tm_platform_linux TIMEOUT 60)
