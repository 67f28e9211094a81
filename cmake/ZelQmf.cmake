# Which QMF the plugin and the host build against.
#
#   -DZELMAIL_QMF=standin    (default) our own stand-in in platform/qmf, built in this tree
#   -DZELMAIL_QMF=installed  an installed QMF, found through its pkg-config modules QmfClient and
#                            QmfMessageServer (PKG_CONFIG_PATH and CMAKE_PREFIX_PATH are honoured;
#                            the libraries are looked for in each module's libdir as well)
#
# Either way the plugin links the interface target zelqmf, which carries QMF's libraries, include
# directories and definitions, so its sources build the same way in both modes.
set(ZELMAIL_QMF "standin" CACHE STRING "QMF to build against: standin or installed")
set_property(CACHE ZELMAIL_QMF PROPERTY STRINGS standin installed)
if(NOT ZELMAIL_QMF MATCHES "^(standin|installed)$")
    message(FATAL_ERROR "ZELMAIL_QMF must be 'standin' or 'installed', not '${ZELMAIL_QMF}'")
endif()

set(ZELMAIL_QMF_STANDIN OFF)
if(ZELMAIL_QMF STREQUAL "standin")
    set(ZELMAIL_QMF_STANDIN ON)
endif()

add_library(zelqmf INTERFACE)
# The plugin's one header that knows which QMF line it is built against is ours, not QMF's: it
# comes from this tree whichever QMF is used.
target_include_directories(zelqmf INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../platform/qmf/compat)
if(ZELMAIL_QMF_STANDIN)
    # The stand-in's targets (platform/qmf) are defined later; names resolve at generation time.
    target_link_libraries(zelqmf INTERFACE qmfmessageserver qmfclient)
    message(STATUS "QMF: the stand-in in platform/qmf (Qt ${ZELMAIL_QT_MAJOR} line), built in this tree")
elseif(ZELMAIL_QT_MAJOR EQUAL 6)
    # QMF's current line names its modules with a -qt6 suffix. Its server module's Requires line
    # names "QmfClient", which is a CMake target of QMF's build and not a module: pkg-config fails
    # on it, or resolves it to the Qt 5 generation's client where that is installed. So only the
    # client module is asked, and the server's library and headers are taken from beside the
    # client's, where that line installs them.
    # The client module may name its library by -l alone; its libdir says where both libraries are.
    find_package(PkgConfig REQUIRED)
    pkg_get_variable(_zel_qmf_libdir QmfClient-qt6 libdir)
    if(_zel_qmf_libdir)
        list(APPEND CMAKE_LIBRARY_PATH "${_zel_qmf_libdir}")
    endif()
    pkg_check_modules(QMF REQUIRED IMPORTED_TARGET QmfClient-qt6)
    list(GET QMF_INCLUDE_DIRS 0 _zel_qmf_client_include)
    get_filename_component(_zel_qmf_include_root ${_zel_qmf_client_include} DIRECTORY)
    find_library(ZELMAIL_QMF_SERVER_LIBRARY QmfMessageServer-qt6 HINTS ${_zel_qmf_libdir} ${QMF_LIBRARY_DIRS}
                 NO_DEFAULT_PATH REQUIRED)
    find_path(ZELMAIL_QMF_SERVER_INCLUDE_DIR qmailmessageservice.h
              HINTS ${_zel_qmf_include_root}/QmfMessageServer NO_DEFAULT_PATH REQUIRED)
    target_link_libraries(zelqmf INTERFACE PkgConfig::QMF ${ZELMAIL_QMF_SERVER_LIBRARY})
    target_include_directories(zelqmf INTERFACE ${ZELMAIL_QMF_SERVER_INCLUDE_DIR})
    message(STATUS "Building against the installed QMF: ${QMF_LINK_LIBRARIES};${ZELMAIL_QMF_SERVER_LIBRARY}")
else()
    find_package(PkgConfig REQUIRED)
    # A module may name its library by -l alone, without -L (QMF's qmake writes them so when it
    # installs into Qt's own directories, and so they stay when a packager relocates them): the
    # module's libdir says where the library is.
    foreach(_zel_module QmfClient QmfMessageServer)
        pkg_get_variable(_zel_module_libdir ${_zel_module} libdir)
        if(_zel_module_libdir)
            list(APPEND CMAKE_LIBRARY_PATH "${_zel_module_libdir}")
        endif()
    endforeach()
    pkg_check_modules(QMF REQUIRED IMPORTED_TARGET QmfClient QmfMessageServer)
    target_link_libraries(zelqmf INTERFACE PkgConfig::QMF)
    # The Qt 5 generation's qmailmessageservice.h declares the settings editor and includes
    # <QWidget> (QMF_NO_WIDGETS would remove it, and the configurator's createEditor with it, which
    # is not how QMF's library is built), but its module does not require Qt Widgets. So everything
    # that includes that header takes Qt Widgets' include path, and Qt Gui's, which <QWidget>
    # includes, from here; nothing links Qt Widgets for it.
    target_include_directories(zelqmf SYSTEM INTERFACE
        $<TARGET_PROPERTY:Qt5::Widgets,INTERFACE_INCLUDE_DIRECTORIES>
        $<TARGET_PROPERTY:Qt5::Gui,INTERFACE_INCLUDE_DIRECTORIES>)
    message(STATUS "QMF: installed, Qt 5 generation, through the pkg-config modules QmfClient and "
                   "QmfMessageServer (libraries ${QMF_LINK_LIBRARIES}; headers ${QMF_INCLUDE_DIRS})")
endif()
