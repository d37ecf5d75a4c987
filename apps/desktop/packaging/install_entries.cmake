# Run by `cmake --install`: writes the desktop entry and the D-Bus service with the installed
# program's full path under the prefix of this install.
set(ARDEL_INSTALLED_PROGRAM "${CMAKE_INSTALL_PREFIX}/${ARDEL_BINDIR}/ardel")
foreach(entry "ardel.desktop.in;applications/${ARDEL_APP_ID}.desktop"
              "ardel.service.in;dbus-1/services/${ARDEL_APP_ID}.service")
    list(GET entry 0 template)
    list(GET entry 1 relative)
    set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${ARDEL_DATADIR}/${relative}")
    message(STATUS "Installing: ${target}")
    configure_file("${ARDEL_PACKAGING_DIR}/${template}" "${target}" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
endforeach()

# Desktops find the handler of a MIME type or URL scheme through the folder's mimeinfo.cache.
# A staged install (DESTDIR) leaves that to the package's own triggers.
find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
if(UPDATE_DESKTOP_DATABASE AND "$ENV{DESTDIR}" STREQUAL "")
    execute_process(COMMAND ${UPDATE_DESKTOP_DATABASE}
                            "${CMAKE_INSTALL_PREFIX}/${ARDEL_DATADIR}/applications")
endif()
