# The share and relay server's own Debian package, tessermoor-server: the
# program, its system unit, the token helper and docs/server.md, all in the
# install component "server". `scripts/package` builds it with
# `cpack --config CPackServerConfig.cmake`; the desktop package leaves it out.

set(server_unit ${CMAKE_CURRENT_BINARY_DIR}/packaging/tessermoor-server.service)
set(server_token ${CMAKE_CURRENT_BINARY_DIR}/packaging/tessermoor-server-token)
install(CODE "
  set(bindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/tessermoor-server.service.in\" \"${server_unit}\" @ONLY)
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/tessermoor-server-token.in\" \"${server_token}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE FILES \"${server_unit}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" TYPE PROGRAM FILES \"${server_token}\")
" COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/docs/server.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessermoor-server
  COMPONENT server)

# A CPack configuration of its own, beside CPackConfig.cmake.
set(server_config ${CMAKE_BINARY_DIR}/CPackServerConfig.cmake)
# A CPack configuration of its own, beside CPackConfig.cmake: the desktop
# package's settings, then what differs.
file(CONFIGURE OUTPUT ${server_config} CONTENT [=[
include("@CMAKE_BINARY_DIR@/CPackConfig.cmake")
set(CPACK_INSTALL_CMAKE_PROJECTS "@CMAKE_BINARY_DIR@;@PROJECT_NAME@;server;/")
set(CPACK_PACKAGE_NAME tessermoor-server)
set(CPACK_PACKAGE_FILE_NAME "tessermoor-server-@PROJECT_VERSION@")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share and relay server for Tessermoor")
set(CPACK_PACKAGE_DESCRIPTION "tessermoor-server keeps the worldwide share links and runs the companion
relay of Tessermoor for the people you give a token to: one machine with
SQLite and a data folder, or several behind a load balancer on PostgreSQL
and a shared folder.")
unset(CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_NAME tessermoor-server)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Qt loads its SQLite driver at run time; PostgreSQL only for --database.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, systemd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql")
set(CPACK_OUTPUT_CONFIG_FILE "@server_config@")
]=] @ONLY)
