# Runs kyr-issue-demo once. With EXPECTED: its standard output must equal that
# file. With RESUME too: a first session saves its log to that file, and the
# output of a second one that resumes it must equal EXPECTED. With ARGS: it
# must fail with exit code 2 and one line on standard error.
# EMULATOR, when set, runs the program (a cross build's Wine, say).
# execute_process reads the CR LF line ends of the Windows runtime as LF.
if(DEFINED EXPECTED)
    set(args)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}")
    if(DEFINED RESUME)
        file(REMOVE "${RESUME}")
        execute_process(COMMAND ${EMULATOR} "${DEMO}" --log "${RESUME}" OUTPUT_QUIET
                        RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0 OR NOT EXISTS "${RESUME}")
            message(FATAL_ERROR "kyr-issue-demo --log ${RESUME} exited with ${rc}")
        endif()
        # Resumed by its name alone, so that the output does not show the build's folder.
        get_filename_component(dir "${RESUME}" DIRECTORY)
        get_filename_component(name "${RESUME}" NAME)
        set(args --resume "${name}")
    endif()
    execute_process(COMMAND ${EMULATOR} "${DEMO}" ${args} OUTPUT_VARIABLE out RESULT_VARIABLE rc
                    WORKING_DIRECTORY "${dir}")
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "kyr-issue-demo exited with ${rc}")
    endif()
    file(READ "${EXPECTED}" expected)
    if(NOT out STREQUAL expected)
        get_filename_component(dir "${DEMO}" DIRECTORY)
        get_filename_component(expected_name "${EXPECTED}" NAME)
        string(REPLACE "expected-" "actual-" actual "${dir}/${expected_name}")
        file(WRITE "${actual}" "${out}")
        execute_process(COMMAND diff -u "${EXPECTED}" "${actual}")
        message(FATAL_ERROR "output differs from ${EXPECTED} (actual: ${actual})")
    endif()
else()
    separate_arguments(args UNIX_COMMAND "${ARGS}")
    execute_process(COMMAND ${EMULATOR} "${DEMO}" ${args} OUTPUT_VARIABLE out
                    ERROR_VARIABLE err RESULT_VARIABLE rc)
    string(REGEX MATCHALL "\n" newlines "${err}")
    list(LENGTH newlines lines)
    if(NOT rc EQUAL 2 OR NOT lines EQUAL 1 OR NOT out STREQUAL "")
        message(FATAL_ERROR "kyr-issue-demo ${ARGS}: exit code ${rc}, ${lines} lines on "
                            "standard error (want 2 and 1): ${err}")
    endif()
endif()
