# The switches users type: --help, --version, and errors for unknown ones.
tessermoor_add_test(tests_commandline SOURCES ${CMAKE_CURRENT_LIST_DIR}/CommandLineTests.cpp TIMEOUT 60)
target_compile_definitions(tests_commandline PRIVATE EXPECTED_VERSION="${PROJECT_VERSION}")
add_dependencies(tests_commandline tessermoor)
