# What `cmake --install` lays out beside bin/tessermoor (src/app installs the
# binary), and the Debian package `scripts/package` builds from it with CPack.

# --version and the package share the project version.
target_compile_definitions(tessermoor PRIVATE TESSERMOOR_VERSION="${PROJECT_VERSION}")

set(TESSERMOOR_APP_ID app.tessermoor.Tessermoor)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${TESSERMOOR_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${TESSERMOOR_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The headless service as a systemd user unit. It starts the installed binary
# by its absolute path, so the unit is written when the prefix is known: at
# install time (`cmake --install --prefix …`, or /usr inside the package).
set(unit ${CMAKE_CURRENT_BINARY_DIR}/packaging/tessermoor-headless.service)
install(CODE "
  set(bindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/tessermoor-headless.service.in\" \"${unit}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/systemd/user\" TYPE FILE FILES \"${unit}\")
")

# The program reads its resources (an optional ShareSecret.txt) from
# ../share/tessermoor beside its binary (platform/Resources.cpp). The folder is
# installed empty: no secret ships in the package.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
  message(WARNING "Tessermoor looks for its resources in <prefix>/share/tessermoor beside <prefix>/bin; "
    "with CMAKE_INSTALL_BINDIR=${CMAKE_INSTALL_BINDIR} and CMAKE_INSTALL_DATADIR=${CMAKE_INSTALL_DATADIR} "
    "set TESSERMOOR_RESOURCES to find them.")
endif()
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_DATADIR}/tessermoor)

# The Debian package: the libraries the binary links come from
# dpkg-shlibdeps, the rest from runtime-packages.txt.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/runtime-packages.txt runtime_packages REGEX "^[^#]")
list(JOIN runtime_packages ", " runtime_depends)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessermoor)
set(CPACK_PACKAGE_VENDOR "Tessermoor")
set(CPACK_PACKAGE_CONTACT "Tessermoor developers <packaging@tessermoor.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "per-application volume mixer with clipboard history and phone control")
set(CPACK_PACKAGE_DESCRIPTION "Tessermoor sets the volume of each application on PulseAudio or
PipeWire's PulseAudio server, and keeps clipboard history, a file tray,
share links, an alerts inbox, media controls and phone control over Wi-Fi
at hand in one panel. It also runs without a window as a user service
(tessermoor-headless) for a mixer box controlled from a phone.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${runtime_depends}")
# The desktop program's files alone; the share server has its own package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
include(CPack)
include(${CMAKE_CURRENT_LIST_DIR}/ServerPackage.cmake)
