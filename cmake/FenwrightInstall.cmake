# What `cmake --install` puts into the prefix, and the Debian package CPack makes of it.
include(GNUInstallDirs)

set(FENWRIGHT_APP_ID io.github.fenwright.Fenwright)
set(data ${PROJECT_SOURCE_DIR}/data)
set(docs ${PROJECT_SOURCE_DIR}/docs)

install(TARGETS fenwright-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(FENWRIGHT_GUI)
    install(TARGETS fenwright RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # The entry names the program by its installed path, known only when the install runs
    # (`--prefix` may differ from the configured prefix): a desktop whose PATH lacks the prefix's
    # bin folder still starts it. In the package the prefix is /usr, as in a staged install.
    set(entry_template ${data}/${FENWRIGHT_APP_ID}.desktop.in)
    set(entry_staged ${PROJECT_BINARY_DIR}/install/${FENWRIGHT_APP_ID}.desktop)
    install(CODE "
        set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
        if(CPACK_PACKAGING_INSTALL_PREFIX)
            set(prefix \"\${CPACK_PACKAGING_INSTALL_PREFIX}\")
        endif()
        set(FENWRIGHT_PROGRAM \"\${prefix}/${CMAKE_INSTALL_BINDIR}/fenwright\")
        configure_file(\"${entry_template}\" \"${entry_staged}\" @ONLY)
    ")
    install(FILES ${entry_staged} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${data}/${FENWRIGHT_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${data}/${FENWRIGHT_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(FILES ${data}/${FENWRIGHT_APP_ID}-map.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/mimetypes)
    # The PNG sizes of both, rendered by the build (cmake/FenwrightInstallIcons.cmake).
    install(DIRECTORY ${FENWRIGHT_ICON_FOLDER}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endif()
# The map types, for file managers; a file manager opens them with the desktop entry.
install(FILES ${data}/${FENWRIGHT_APP_ID}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# The manual pages, compressed as Debian has them (gzip -n: no name or time inside, so the
# same page gives the same bytes).
set(man_pages fenwright-cli.1)
if(FENWRIGHT_GUI)
    list(APPEND man_pages fenwright.1)
endif()
set(man_outputs)
foreach(page ${man_pages})
    if(EXISTS ${docs}/${page})
        set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
        add_custom_command(OUTPUT ${compressed}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
            COMMAND sh -c "gzip -9 -n -c \"$1\" >\"$2\"" sh ${docs}/${page} ${compressed}
            DEPENDS ${docs}/${page} VERBATIM)
        list(APPEND man_outputs ${compressed})
    endif()
endforeach()
add_custom_target(fenwright_manual_pages ALL DEPENDS ${man_outputs})
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's own documents: where it comes from and what changed.
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND sh -c "gzip -9 -n -c \"$1\" >\"$2\"" sh ${PROJECT_SOURCE_DIR}/packaging/changelog
            ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(fenwright_changelog ALL DEPENDS ${changelog})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/fenwright)

# cpack -G DEB: the libraries the programs link come from dpkg-shlibdeps; Qt's platform plugins
# are loaded at run time, so no link shows that the window needs them.
set(CPACK_PACKAGE_NAME fenwright)
set(CPACK_PACKAGE_VENDOR "Orlwen")
set(CPACK_PACKAGE_CONTACT "Orlwen <orlwen@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Edit the files inside Warcraft III maps")
# Lines of at most 80 characters, as Debian's control files want them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Fenwright edits MPQ archives, above all Warcraft III maps: from one window,\n"
    "or from scripts with fenwright-cli, it adds, renames and deletes files in a\n"
    "map and protects a map with a password. The window also lists what a map\n"
    "holds.")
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
