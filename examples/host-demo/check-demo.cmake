# Runs kyr-issue-demo once. With EXPECTED: its standard output must equal that
# file. With ARGS: it must fail with exit code 2 and one line on standard error.
# EMULATOR, when set, runs the program (a cross build's Wine, say).
# execute_process reads the CR LF line ends of the Windows runtime as LF.
if(DEFINED EXPECTED)
    execute_process(COMMAND ${EMULATOR} "${DEMO}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "kyr-issue-demo exited with ${rc}")
    endif()
    file(READ "${EXPECTED}" expected)
    if(NOT out STREQUAL expected)
        get_filename_component(dir "${DEMO}" DIRECTORY)
        file(WRITE "${dir}/actual-output.txt" "${out}")
        execute_process(COMMAND diff -u "${EXPECTED}" "${dir}/actual-output.txt")
        message(FATAL_ERROR "output differs from ${EXPECTED} (actual: ${dir}/actual-output.txt)")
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
