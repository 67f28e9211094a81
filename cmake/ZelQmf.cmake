# Which QMF the plugin and the host build against.
#
#   -DZELMAIL_QMF=standin    (default) our own stand-in in platform/qmf, built in this tree
#   -DZELMAIL_QMF=installed  an installed QMF, found through its pkg-config modules QmfClient and
#                            QmfMessageServer (PKG_CONFIG_PATH and CMAKE_PREFIX_PATH are honoured)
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
    pkg_check_modules(QMF REQUIRED IMPORTED_TARGET QmfClient QmfMessageServer)
    target_link_libraries(zelqmf INTERFACE PkgConfig::QMF)
    message(STATUS "Building against the installed QMF: ${QMF_LINK_LIBRARIES}")
endif()
