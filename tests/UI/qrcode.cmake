if(TARGET tm_testsupport_qr)
  tessermoor_add_test(tests_qrcode SOURCES ${CMAKE_CURRENT_LIST_DIR}/QRCodeTests.cpp LIBS tm_UI tm_testsupport_qr
    TIMEOUT 60)
endif()
