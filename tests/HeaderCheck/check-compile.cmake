# Compiles one source file against the public headers, as host code would, and
# checks the outcome. Without FAILS the file must compile without a
# diagnostic. With FAILS it must not compile, the compiler's output must match
# MESSAGE and, with ONE_DIAGNOSTIC, hold exactly one error or warning.
#   cmake -DCOMPILER=<c++> -DFRONTEND=<GNU|MSVC> -DSTANDARD=<17|20>
#         -DINCLUDES=<dir>|<dir>... [-DDEFINES=<name>|...] -DSOURCE=<file>
#         [-DFAILS=ON -DMESSAGE=<regex> [-DONE_DIAGNOSTIC=ON]] -P check-compile.cmake
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" defines "${DEFINES}")
if(FRONTEND STREQUAL "MSVC")
    set(command "${COMPILER}" /nologo /Zs /W4 /EHsc "/std:c++${STANDARD}")
    foreach(dir IN LISTS includes)
        list(APPEND command "/I${dir}")
    endforeach()
    foreach(name IN LISTS defines)
        list(APPEND command "/D${name}")
    endforeach()
else()
    set(command "${COMPILER}" -fsyntax-only -Wall -Wextra -Wpedantic "-std=c++${STANDARD}")
    foreach(dir IN LISTS includes)
        list(APPEND command "-I${dir}")
    endforeach()
    foreach(name IN LISTS defines)
        list(APPEND command "-D${name}")
    endforeach()
endif()
list(APPEND command "${SOURCE}")

execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(output "${out}${err}")
string(REPLACE ";" " " shown "${command}")
# GCC and Clang write "file:line:column: error: ...", MSVC "file(line): error C1189: ...".
string(REGEX MATCHALL "(error|warning)( [A-Z]+[0-9]+)?:" diagnostics "${output}")
list(LENGTH diagnostics count)

if(NOT FAILS)
    if(NOT rc EQUAL 0 OR NOT count EQUAL 0)
        message(FATAL_ERROR "${shown}\nwas to compile cleanly; exit code ${rc}:\n${output}")
    endif()
    return()
endif()
if(rc EQUAL 0)
    message(FATAL_ERROR "${shown}\ncompiled, but was to fail:\n${output}")
endif()
if(NOT output MATCHES "${MESSAGE}")
    message(FATAL_ERROR "${shown}\nfailed without the message \"${MESSAGE}\":\n${output}")
endif()
if(ONE_DIAGNOSTIC AND NOT count EQUAL 1)
    message(FATAL_ERROR "${shown}\ngave ${count} diagnostics, not one:\n${output}")
endif()
message(STATUS "failed as expected:\n${output}")
