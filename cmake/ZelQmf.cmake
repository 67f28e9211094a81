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
if(ZELMAIL_QMF_STANDIN)
    # The stand-in's targets (platform/qmf) are defined later; names resolve at generation time.
    target_link_libraries(zelqmf INTERFACE qmfmessageserver qmfclient)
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
    message(STATUS "Building against the installed QMF: ${QMF_LINK_LIBRARIES}")
endif()
