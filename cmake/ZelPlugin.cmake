# The plugin: every class but the entry point lives in the static core library, which the
# plugin module and the tests link alike, so no test compiles plugin sources a second time.
add_library(zelcore STATIC
    service/statuserrorcode.cpp
    service/zelconfigurator.cpp
    service/zelmetatypes.cpp
    service/zelservice.cpp
    service/zelservicekey.cpp
    requests/asdaemonoperationrequest.cpp
    requests/asdaemonrequest.cpp
    requests/requestrouter.cpp
    requests/requestscheduler.cpp
    source/searchcriteria.cpp
    source/zelprogresslistener.cpp
    source/zelsource.cpp
    sink/asdaemonsendrequest.cpp
    sink/zelsink.cpp
    settings/zelconfiguration.cpp
    settings/zelconfigurationeditor.cpp
    settings/zelsettings.cpp
)
target_include_directories(zelcore PUBLIC
    ${CMAKE_SOURCE_DIR}/service
    ${CMAKE_SOURCE_DIR}/requests
    ${CMAKE_SOURCE_DIR}/source
    ${CMAKE_SOURCE_DIR}/sink
    ${CMAKE_SOURCE_DIR}/settings
    # The settings editor's header includes the form class that uic generates.
    ${CMAKE_CURRENT_BINARY_DIR}/zelcore_autogen/include
)
target_link_libraries(zelcore PUBLIC zelqmf activesync Qt5::Core Qt5::DBus Qt5::Network Qt5::Widgets)

add_library(zelmail MODULE service/zelserviceplugin.cpp)
target_link_libraries(zelmail PRIVATE zelcore)
set_target_properties(zelmail PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ZELMAIL_PLUGIN_OUTPUT_DIR})

# Installed where QMF's message server looks: the messageservices directory of Qt's plugins.
get_target_property(_zel_qmake Qt5::qmake IMPORTED_LOCATION)
execute_process(COMMAND ${_zel_qmake} -query QT_INSTALL_PLUGINS
                OUTPUT_VARIABLE ZELMAIL_QT_PLUGIN_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ZELMAIL_PLUGIN_INSTALL_DIR "${ZELMAIL_QT_PLUGIN_DIR}/messageservices"
    CACHE PATH "Where the plugin is installed (QMF's messageservices plugin directory)")
install(TARGETS zelmail LIBRARY DESTINATION ${ZELMAIL_PLUGIN_INSTALL_DIR})
