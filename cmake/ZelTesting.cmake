# zel_add_test(<name> SOURCES <files...> [LIBRARIES <targets...>] [BUS_CONFIG <file>])
#
# One QtTest executable per area. Each runs inside its own private session bus
# (dbus-run-session), on the offscreen platform, so `ctest -j` is safe and nothing
# touches a desktop bus; BUS_CONFIG gives that bus a configuration of its own (its limits, say).
# Each run also gets a mail store of its own: QMF_DATA names a directory made fresh for the run
# and removed after it, so no run sees the ids or data of another, or touches a user's store.
# Where the sync-information library is built, zel-leftovercheck
# (tests/leftovers) runs the test and fails it if it left a process on its bus, a
# sync-information segment or a socket file behind.
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)

# sh -c <ZEL_OWN_STORE> zel-ownstore <command> [arguments...]: runs the command with QMF_DATA set
# to a new directory (mktemp -d makes it atomically, so concurrent runs never share one), removes
# the directory afterwards and passes the command's exit status on. The processes a test starts
# inherit the directory, as clients of one QMF installation share its store.
set(ZEL_OWN_STORE [=[
store=$(mktemp -d "${TMPDIR:-/tmp}/zel-qmfdata.XXXXXXXX") || exit 2
QMF_DATA=$store "$@"
status=$?
rm -rf "$store"
exit $status
]=])

set(ZELMAIL_LSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/cmake/lsan.supp)

function(zel_add_test name)
    cmake_parse_arguments(ARG "" "BUS_CONFIG" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt::Test ${ARG_LIBRARIES})
    if(TARGET zel-leftovercheck)
        add_dependencies(${name} zel-leftovercheck)
    endif()
    set(ZEL_TEST_BUS_CONFIG ${ARG_BUS_CONFIG})
    zel_add_test_run(${name} ${name})
endfunction()

# zel_add_test_run(<test name> <test executable> [<VARIABLE=value>...])
#
# A run of a test executable of zel_add_test, as it runs there; the environment entries given
# replace those of the same names.
function(zel_add_test_run name executable)
    set(session ${DBUS_RUN_SESSION})
    if(ZEL_TEST_BUS_CONFIG)
        list(APPEND session --config-file=${ZEL_TEST_BUS_CONFIG})
    endif()
    set(store sh -c "${ZEL_OWN_STORE}" zel-ownstore)
    if(TARGET zel-leftovercheck)
        add_test(NAME ${name}
                 COMMAND ${store} ${session} -- $<TARGET_FILE:zel-leftovercheck> $<TARGET_FILE:${executable}>)
    else()
        add_test(NAME ${name} COMMAND ${store} ${session} -- $<TARGET_FILE:${executable}>)
    endif()
    set(env
        QT_QPA_PLATFORM=offscreen
        QT_PLUGIN_PATH=${CMAKE_BINARY_DIR}/plugins
        ZELMAIL_BIN_DIR=${CMAKE_BINARY_DIR}/bin
        ASAN_OPTIONS=fast_unwind_on_malloc=0:detect_leaks=1:abort_on_error=0
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        LSAN_OPTIONS=suppressions=${ZELMAIL_LSAN_SUPPRESSIONS})
    foreach(entry IN LISTS ARGN)
        string(REGEX REPLACE "=.*" "" variable "${entry}")
        list(FILTER env EXCLUDE REGEX "^${variable}=")
        list(APPEND env "${entry}")
    endforeach()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
