# What an installation holds, and where: the conventions of Qt's and KDE's CMake modules. Every
# destination is relative to the install prefix, so `cmake --install build --prefix DIR` puts
# everything under DIR, and DESTDIR stages it as usual.
#
#   the plugin          <ZELMAIL_INSTALL_QTPLUGINDIR>/messageservices/libzelmail.so (Qt 5), or
#                       <ZELMAIL_INSTALL_QTPLUGINDIR>/messagingframework/messageservices/ (Qt 6),
#                       where QMF's message server looks
#   the client library  <libdir>/zelmail/libactivesync.so, private to the plugin, which finds it
#                       through its run path
#   the README          <docdir>/README.md
#
# On request only: the test tools (the stand-in daemon and the host, -DZELMAIL_INSTALL_TEST_TOOLS=ON)
# and the stand-in QMF's libraries, headers and pkg-config files (-DZELMAIL_INSTALL_QMF_STANDIN=ON).
include(GNUInstallDirs)

# Qt's own plugin directory when the prefix is Qt's own (the package for the system's Qt), else
# the same layout under the prefix. QMF's current line for Qt 6 installs by its own libdir and does
# not ask Qt.
set(_zel_qtplugindir "${CMAKE_INSTALL_LIBDIR}/qt${ZELMAIL_QT_MAJOR}/plugins")
if(ZELMAIL_QT_MAJOR STREQUAL "5" AND TARGET Qt5::qmake)
    get_target_property(_zel_qmake Qt5::qmake IMPORTED_LOCATION)
    execute_process(COMMAND ${_zel_qmake} -query QT_INSTALL_PREFIX
                    OUTPUT_VARIABLE _zel_qt_prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${_zel_qmake} -query QT_INSTALL_PLUGINS
                    OUTPUT_VARIABLE _zel_qt_plugins OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(_zel_prefix_real "${CMAKE_INSTALL_PREFIX}" REALPATH)
    get_filename_component(_zel_qt_prefix_real "${_zel_qt_prefix}" REALPATH)
    if(_zel_qt_prefix AND _zel_prefix_real STREQUAL _zel_qt_prefix_real)
        file(RELATIVE_PATH _zel_qtplugindir "${_zel_qt_prefix}" "${_zel_qt_plugins}")
    endif()
endif()
set(ZELMAIL_INSTALL_QTPLUGINDIR "" CACHE PATH
    "Qt plugin directory to install into, relative to the prefix (empty: Qt's own when the prefix is Qt's, else ${_zel_qtplugindir})")
if(ZELMAIL_INSTALL_QTPLUGINDIR)
    set(ZELMAIL_QTPLUGINDIR "${ZELMAIL_INSTALL_QTPLUGINDIR}")
else()
    set(ZELMAIL_QTPLUGINDIR "${_zel_qtplugindir}")
endif()
# ZELMAIL_PLUGIN_SUBDIR: the message server's plugin directory of the Qt generation (top level).
set(ZELMAIL_PLUGINDIR "${ZELMAIL_QTPLUGINDIR}/${ZELMAIL_PLUGIN_SUBDIR}")
set(ZELMAIL_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/zelmail")

# A run path from one installed directory to another, both relative to the prefix (or absolute).
function(zel_relative_rpath out from to)
    foreach(_dir from to)
        if(IS_ABSOLUTE "${${_dir}}")
            set(_${_dir} "${${_dir}}")
        else()
            set(_${_dir} "${CMAKE_INSTALL_PREFIX}/${${_dir}}")
        endif()
    endforeach()
    file(RELATIVE_PATH _relative "${_from}" "${_to}")
    set(${out} "$ORIGIN/${_relative}" PARENT_SCOPE)
endfunction()

option(ZELMAIL_INSTALL_TEST_TOOLS "Install the stand-in daemon and the host (with the stand-in QMF they run on)" OFF)
option(ZELMAIL_INSTALL_QMF_STANDIN "Install the stand-in QMF as QMF installs itself (libraries, headers, pkg-config)" OFF)
# The way QMF's qmake writes its modules when it installs into Qt's own directories, and the way they
# stay when a packager relocates them: a build against an installed QMF must not depend on -L.
option(ZELMAIL_QMF_PC_WITHOUT_L "Write the stand-in QMF's pkg-config Libs without -L" OFF)
# QMF's current line writes its modules only when its build finds extra-cmake-modules, so a build
# against it must also do without them.
option(ZELMAIL_QMF_PC_FILES "Install the stand-in QMF's pkg-config modules with it" ON)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package of what ships: `cpack -G DEB` in a build tree configured with the prefix of
# the system (./run package). It holds what `cmake --install` installs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelmail)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "QMF message-service plugin for Exchange ActiveSync accounts, through the ActiveSync daemon")
set(CPACK_PACKAGE_CONTACT "zelmail developers")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
if(ZELMAIL_QT_MAJOR STREQUAL "5")
    set(_zel_qt_debs "libqt5core5a (>= 5.15), libqt5dbus5, libqt5network5, libqt5widgets5")
else()
    set(_zel_qt_debs "libqt6core6, libqt6dbus6, libqt6network6, libqt6widgets6")
endif()
# QMF's own package names differ between distributions; a packager adds them here.
set(ZELMAIL_DEB_DEPENDS "${_zel_qt_debs}" CACHE STRING "The Debian package's Depends")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${ZELMAIL_DEB_DEPENDS}")
