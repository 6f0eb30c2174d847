# The local hub under load: bench/hub_load runs wrk against this server and
# against nginx serving a file of the same size.
add_executable(hub_load_server ${CMAKE_CURRENT_LIST_DIR}/HubLoadServer.cpp)
target_link_libraries(hub_load_server PRIVATE tm_Hub tm_testsupport)
