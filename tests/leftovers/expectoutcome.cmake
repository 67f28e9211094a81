# cmake -DEXPECT_STATUS=<n> [-DEXPECT_TEXT=<regex>] -P expectoutcome.cmake -- <command> [arguments...]
#
# Runs the command and passes only if it exits with EXPECT_STATUS and its output matches
# EXPECT_TEXT; without EXPECT_TEXT the leftover check must have reported nothing. CTest's
# PASS_REGULAR_EXPRESSION alone would ignore the exit status, and the status is what fails a test.
set(_command)
set(_seen_separator FALSE)
math(EXPR _last "${CMAKE_ARGC} - 1")
foreach(_index RANGE 1 ${_last})
    if(_seen_separator)
        list(APPEND _command "${CMAKE_ARGV${_index}}")
    elseif("${CMAKE_ARGV${_index}}" STREQUAL "--")
        set(_seen_separator TRUE)
    endif()
endforeach()
if(NOT _command)
    message(FATAL_ERROR "expectoutcome: no command after --")
endif()

execute_process(COMMAND ${_command} RESULT_VARIABLE _status OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
message("${_output}")
if(NOT "${_status}" STREQUAL "${EXPECT_STATUS}")
    message(FATAL_ERROR "expectoutcome: exit status ${_status}, expected ${EXPECT_STATUS}")
endif()
if(DEFINED EXPECT_TEXT AND NOT EXPECT_TEXT STREQUAL "")
    if(NOT _output MATCHES "${EXPECT_TEXT}")
        message(FATAL_ERROR "expectoutcome: the output does not say \"${EXPECT_TEXT}\"")
    endif()
elseif(_output MATCHES "zel-leftovercheck:")
    message(FATAL_ERROR "expectoutcome: the check reported something where nothing was left")
endif()
