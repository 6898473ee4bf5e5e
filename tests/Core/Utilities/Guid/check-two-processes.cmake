# Runs PROGRAM twice, the second run after the first has ended, and expects
# each to print one Guid of version 4 and variant 10xx, and the two to differ:
# a random source that each process starts in the same state (a generator
# seeded with a constant, say) gives the same Guid twice. EMULATOR, when set,
# runs the program (a cross build's Wine, say).
string(REPEAT "[0-9A-F]" 4 group)
set(pattern "^{${group}${group}-${group}-4[0-9A-F][0-9A-F][0-9A-F]-[89AB][0-9A-F][0-9A-F][0-9A-F]-${group}${group}${group}}$")
set(printed)
foreach(run IN ITEMS 1 2)
    execute_process(COMMAND ${EMULATOR} "${PROGRAM}" OUTPUT_VARIABLE out RESULT_VARIABLE rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "run ${run} of ${PROGRAM} exited with ${rc}")
    endif()
    if(NOT out MATCHES "${pattern}")
        message(FATAL_ERROR "run ${run} printed no Guid of version 4, variant 10xx: '${out}'")
    endif()
    list(APPEND printed "${out}")
endforeach()
list(GET printed 0 first)
list(GET printed 1 second)
if(first STREQUAL second)
    message(FATAL_ERROR "both runs printed ${first}")
endif()
message(STATUS "two runs, two Guids: ${first} ${second}")
