# The hub's socket loop and its stream sockets, on socket pairs.
tessermoor_add_test(tests_socket_loop SOURCES ${CMAKE_CURRENT_LIST_DIR}/SocketLoopTests.cpp LIBS tm_platform TIMEOUT 60)
