# The Debian package scripts/package builds, made from this build tree with
# CPack and unpacked: every file of a desktop install, and nothing else.
add_test(NAME tests_package
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_package.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION}
    ${CMAKE_INSTALL_LIBDIR})
set_tests_properties(tests_package PROPERTIES TIMEOUT 300)
