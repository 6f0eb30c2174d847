# The hub of tessermoor --headless under sustained and abusive use: leaks,
# descriptors, a crowd of idle connections.
tessermoor_add_test(tests_hub_soak SOURCES ${CMAKE_CURRENT_LIST_DIR}/HubSoakTests.cpp
  LIBS tm_Foundation Qt6::Network TIMEOUT 120)
add_dependencies(tests_hub_soak tessermoor)
# It measures the program's resident memory: under AddressSanitizer freed
# blocks would wait in its quarantine (256 MiB) instead of being reused, and
# count as growth. The leak checker still sees every block.
tessermoor_asan_options(tests_hub_soak quarantine_size_mb=0)
