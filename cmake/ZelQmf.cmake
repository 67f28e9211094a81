# Which QMF the plugin and the host build against.
#
#   -DZELMAIL_QMF=standin    (default) our own stand-in in platform/qmf, built in this tree
#   -DZELMAIL_QMF=installed  an installed QMF. The Qt 5 generation is found through its pkg-config
#                            modules QmfClient and QmfMessageServer (PKG_CONFIG_PATH and
#                            CMAKE_PREFIX_PATH are honoured; the libraries are looked for in each
#                            module's libdir as well). The current line through its module
#                            QmfClient-qt6 where it has one, else by its libraries and headers
#                            under ZELMAIL_QMF_PREFIX, or CMAKE_PREFIX_PATH and the system's
#                            directories when that is empty
#
# Either way the plugin links the interface target zelqmf, which carries QMF's libraries, include
# directories and definitions, so its sources build the same way in both modes. Configure says
# which QMF it took, and how it found it.
set(ZELMAIL_QMF "standin" CACHE STRING "QMF to build against: standin or installed")
set_property(CACHE ZELMAIL_QMF PROPERTY STRINGS standin installed)
if(NOT ZELMAIL_QMF MATCHES "^(standin|installed)$")
    message(FATAL_ERROR "ZELMAIL_QMF must be 'standin' or 'installed', not '${ZELMAIL_QMF}'")
endif()
set(ZELMAIL_QMF_PREFIX "" CACHE PATH
    "Prefix of the installed QMF of the current line (Qt 6); its pkg-config module there if it has one, else its libraries and headers (empty: pkg-config, then CMAKE_PREFIX_PATH and the system)")

set(ZELMAIL_QMF_STANDIN OFF)
if(ZELMAIL_QMF STREQUAL "standin")
    set(ZELMAIL_QMF_STANDIN ON)
endif()

add_library(zelqmf INTERFACE)
# The plugin's one header that knows which QMF line it is built against is ours, not QMF's: it
# comes from this tree whichever QMF is used.
target_include_directories(zelqmf INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../platform/qmf/compat)

# Whether the pkg-config module found for the current line's client lies under the given prefix
# (compared by real paths: the stand-in's modules, like relocated ones, name their prefix through
# ${pcfiledir}).
function(_zel_qmf_module_under_prefix out libdir prefix)
    file(REAL_PATH "${libdir}" _libdir)
    file(REAL_PATH "${prefix}" _prefix)
    string(FIND "${_libdir}/" "${_prefix}/" _at)
    if(_at EQUAL 0)
        set(${out} ON PARENT_SCOPE)
    else()
        set(${out} OFF PARENT_SCOPE)
    endif()
endfunction()

if(ZELMAIL_QMF_STANDIN)
    # The stand-in's targets (platform/qmf) are defined later; names resolve at generation time.
    target_link_libraries(zelqmf INTERFACE qmfmessageserver qmfclient)
    message(STATUS "QMF: the stand-in in platform/qmf (Qt ${ZELMAIL_QT_MAJOR} line), built in this tree")
elseif(ZELMAIL_QT_MAJOR EQUAL 6)
    # QMF's current line names its modules with a -qt6 suffix, and writes them only when its build
    # finds extra-cmake-modules; it exports no CMake package. Its server module's Requires line
    # names "QmfClient", which is a CMake target of QMF's build and not a module: pkg-config fails
    # on it, or resolves it to the Qt 5 generation's client where that is installed. So only the
    # client module is asked, and the server's library and headers are taken from beside the
    # client's, where that line installs them.
    find_package(PkgConfig QUIET)
    set(_zel_qmf_module_found OFF)
    if(PKG_CONFIG_FOUND)
        set(_zel_saved_pc_path "$ENV{PKG_CONFIG_PATH}")
        if(ZELMAIL_QMF_PREFIX)
            # The named installation's own module comes first; one found elsewhere is not taken.
            set(_zel_prefix_pc_dirs "")
            foreach(_zel_libdir ${CMAKE_INSTALL_LIBDIR} lib lib64 lib/${CMAKE_LIBRARY_ARCHITECTURE})
                list(APPEND _zel_prefix_pc_dirs "${ZELMAIL_QMF_PREFIX}/${_zel_libdir}/pkgconfig")
            endforeach()
            list(REMOVE_DUPLICATES _zel_prefix_pc_dirs)
            string(REPLACE ";" ":" _zel_prefix_pc_path "${_zel_prefix_pc_dirs}")
            if(_zel_saved_pc_path)
                set(ENV{PKG_CONFIG_PATH} "${_zel_prefix_pc_path}:${_zel_saved_pc_path}")
            else()
                set(ENV{PKG_CONFIG_PATH} "${_zel_prefix_pc_path}")
            endif()
        endif()
        # The client module may name its library by -l alone; its libdir says where both
        # libraries are.
        pkg_get_variable(_zel_qmf_libdir QmfClient-qt6 libdir)
        if(_zel_qmf_libdir AND ZELMAIL_QMF_PREFIX)
            _zel_qmf_module_under_prefix(_zel_qmf_module_here "${_zel_qmf_libdir}" "${ZELMAIL_QMF_PREFIX}")
            if(NOT _zel_qmf_module_here)
                message(STATUS "QMF: the module QmfClient-qt6 in ${_zel_qmf_libdir} is not under ZELMAIL_QMF_PREFIX; not taken")
                set(_zel_qmf_libdir "")
            endif()
        endif()
        if(_zel_qmf_libdir)
            list(APPEND CMAKE_LIBRARY_PATH "${_zel_qmf_libdir}")
            pkg_check_modules(QMF QUIET IMPORTED_TARGET QmfClient-qt6)
            set(_zel_qmf_module_found ${QMF_FOUND})
            if(NOT QMF_FOUND)
                # A module whose own requirements are not installed, for instance.
                message(STATUS "QMF: pkg-config knows QmfClient-qt6 (libdir ${_zel_qmf_libdir}) but cannot "
                               "resolve it; looking for the libraries instead")
            endif()
        endif()
        set(ENV{PKG_CONFIG_PATH} "${_zel_saved_pc_path}")
    endif()

    if(_zel_qmf_module_found)
        list(GET QMF_INCLUDE_DIRS 0 _zel_qmf_client_include)
        get_filename_component(_zel_qmf_include_root ${_zel_qmf_client_include} DIRECTORY)
        find_library(_zel_qmf_server_library QmfMessageServer-qt6 HINTS ${_zel_qmf_libdir} ${QMF_LIBRARY_DIRS}
                     NO_DEFAULT_PATH NO_CACHE REQUIRED)
        find_path(_zel_qmf_server_include qmailmessageservice.h
                  HINTS ${_zel_qmf_include_root}/QmfMessageServer NO_DEFAULT_PATH NO_CACHE REQUIRED)
        target_link_libraries(zelqmf INTERFACE PkgConfig::QMF ${_zel_qmf_server_library})
        target_include_directories(zelqmf SYSTEM INTERFACE ${_zel_qmf_server_include})
        message(STATUS "QMF: installed, current line, through the pkg-config module QmfClient-qt6 "
                       "(libraries ${QMF_LINK_LIBRARIES};${_zel_qmf_server_library}; "
                       "headers ${QMF_INCLUDE_DIRS};${_zel_qmf_server_include})")
    else()
        # Without the module: the libraries and the two header directories of that line's
        # layout (lib/libQmf*-qt6.so, include/qt6/QmfClient, include/qt6/QmfMessageServer).
        if(ZELMAIL_QMF_PREFIX)
            set(_zel_qmf_where PATHS "${ZELMAIL_QMF_PREFIX}" NO_DEFAULT_PATH)
            set(_zel_qmf_looked "under ZELMAIL_QMF_PREFIX (${ZELMAIL_QMF_PREFIX})")
        else()
            set(_zel_qmf_where "")
            if(CMAKE_PREFIX_PATH)
                set(_zel_qmf_looked "under CMAKE_PREFIX_PATH (${CMAKE_PREFIX_PATH}) and the system's directories")
            else()
                set(_zel_qmf_looked "in the system's directories (CMAKE_PREFIX_PATH is empty)")
            endif()
        endif()
        set(_zel_qmf_lib_suffixes ${CMAKE_INSTALL_LIBDIR} lib lib64 lib/${CMAKE_LIBRARY_ARCHITECTURE})
        find_library(_zel_qmf_client_library QmfClient-qt6 ${_zel_qmf_where}
                     PATH_SUFFIXES ${_zel_qmf_lib_suffixes} NO_CACHE)
        find_library(_zel_qmf_server_library QmfMessageServer-qt6 ${_zel_qmf_where}
                     PATH_SUFFIXES ${_zel_qmf_lib_suffixes} NO_CACHE)
        find_path(_zel_qmf_client_include qmailstore.h ${_zel_qmf_where}
                  PATH_SUFFIXES include/qt6/QmfClient qt6/QmfClient NO_CACHE)
        find_path(_zel_qmf_server_include qmailmessageservice.h ${_zel_qmf_where}
                  PATH_SUFFIXES include/qt6/QmfMessageServer qt6/QmfMessageServer NO_CACHE)
        foreach(_zel_found _zel_qmf_client_library _zel_qmf_server_library
                           _zel_qmf_client_include _zel_qmf_server_include)
            if(NOT ${_zel_found})
                message(FATAL_ERROR
                    "QMF (current line) not found: no pkg-config module QmfClient-qt6, and no "
                    "libQmfClient-qt6 and libQmfMessageServer-qt6 with include/qt6/QmfClient and "
                    "include/qt6/QmfMessageServer ${_zel_qmf_looked}. Set PKG_CONFIG_PATH, "
                    "CMAKE_PREFIX_PATH or ZELMAIL_QMF_PREFIX to QMF's installation.")
            endif()
        endforeach()
        # What the module would have given: the client's public dependency, both header directories
        # (the server's headers include the client's by bare name).
        target_link_libraries(zelqmf INTERFACE ${_zel_qmf_client_library} ${_zel_qmf_server_library} Qt::Core)
        target_include_directories(zelqmf SYSTEM INTERFACE ${_zel_qmf_client_include} ${_zel_qmf_server_include})
        message(STATUS "QMF: installed, current line, without pkg-config modules: the libraries found "
                       "${_zel_qmf_looked}: ${_zel_qmf_client_library};${_zel_qmf_server_library}; "
                       "headers ${_zel_qmf_client_include};${_zel_qmf_server_include}")
    endif()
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
