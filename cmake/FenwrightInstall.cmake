# What `cmake --install` puts into the prefix, and the Debian package CPack makes of it.
include(GNUInstallDirs)

set(FENWRIGHT_APP_ID io.github.fenwright.Fenwright)
set(data ${PROJECT_SOURCE_DIR}/data)

install(TARGETS fenwright-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(FENWRIGHT_GUI)
    install(TARGETS fenwright RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${data}/${FENWRIGHT_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${data}/${FENWRIGHT_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${data}/${FENWRIGHT_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
# The map types, for file managers; a file manager opens them with the desktop entry.
install(FILES ${data}/${FENWRIGHT_APP_ID}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
# The command-line program's manual page, once it is written.
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/fenwright-cli.1)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/fenwright-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# cpack -G DEB: the libraries the programs link come from dpkg-shlibdeps; Qt's platform plugins
# are loaded at run time, so no link shows that the window needs them.
set(CPACK_PACKAGE_NAME fenwright)
set(CPACK_PACKAGE_VENDOR "Orlwen")
set(CPACK_PACKAGE_CONTACT "Orlwen <orlwen@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Edit the files inside Warcraft III maps")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Fenwright edits MPQ archives, above all Warcraft III maps: from one window, or from\n"
    "scripts with fenwright-cli, it adds, renames and deletes files in a map and protects a\n"
    "map with a password.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(FENWRIGHT_GUI)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
    # The window's font, and xdg-open for the credit line's page.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, xdg-utils")
endif()
include(CPack)
