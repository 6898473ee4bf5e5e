# The README's block of C++ after the line that names examples/readme/main.cpp
# must be that file, word for word.
#   cmake -DREADME=<README.md> -DEXAMPLE=<main.cpp> -P check-quoted.cmake
file(READ "${README}" readme)
file(READ "${EXAMPLE}" example)
string(REPLACE "\r\n" "\n" readme "${readme}")
string(REPLACE "\r\n" "\n" example "${example}")
set(marker "<!-- examples/readme/main.cpp -->\n```cpp\n")
string(FIND "${readme}" "${marker}" start)
if(start EQUAL -1)
    message(FATAL_ERROR "${README} has no line \"<!-- examples/readme/main.cpp -->\" "
                        "followed by a C++ block")
endif()
string(LENGTH "${marker}" length)
math(EXPR start "${start} + ${length}")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "\n```\n" end)
string(SUBSTRING "${rest}" 0 ${end} quoted)
if(NOT "${quoted}\n" STREQUAL "${example}")
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/quoted-example.cpp" "${quoted}\n")
    execute_process(COMMAND diff -u "${EXAMPLE}" "${CMAKE_CURRENT_BINARY_DIR}/quoted-example.cpp")
    message(FATAL_ERROR "the README's example differs from ${EXAMPLE}")
endif()
