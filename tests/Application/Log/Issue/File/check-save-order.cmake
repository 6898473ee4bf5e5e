# Runs PROGRAM (SaveIssueLog) under strace, saving over an old log in FOLDER,
# and checks the order of the system calls that make the save survive a power
# loss: every write of the new file, then fsync (or fdatasync) of that file,
# then its close and the rename over the old log, and after the rename an
# fsync of the folder, which puts the rename itself on the disk. A save that
# renamed first could leave, after a crash, a log of the new name and none of
# the new bytes.
#
# Where strace is missing, or the system lets no process trace another, the
# test says "strace cannot trace here" and CTest counts it as skipped.
#   usage: cmake -DPROGRAM=<SaveIssueLog> -DSTRACE=<strace or empty>
#                -DFOLDER=<a folder of its own> -P check-save-order.cmake
if(NOT STRACE)
    message(STATUS "strace cannot trace here: it is not installed")
    return()
endif()

file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
set(target "${FOLDER}/issues.json")
set(trace "${FOLDER}/trace.txt")
file(WRITE "${target}" "the old log\n")

# LeakSanitizer stops the world with ptrace, which a traced process cannot.
if(DEFINED ENV{ASAN_OPTIONS} AND NOT "$ENV{ASAN_OPTIONS}" STREQUAL "")
    set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=0")
else()
    set(ENV{ASAN_OPTIONS} "detect_leaks=0")
endif()
# -s 0: no written bytes in the trace, only the calls (file names are always
# shown whole).
execute_process(
    COMMAND "${STRACE}" -f -qq -s 0 -o "${trace}"
            -e trace=open,openat,write,fsync,fdatasync,close,rename,renameat,renameat2
            "${PROGRAM}" "${target}"
    RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
    if(errors MATCHES "ptrace" AND errors MATCHES "Operation not permitted")
        message(STATUS "strace cannot trace here: ${errors}")
        return()
    endif()
    message(FATAL_ERROR "${PROGRAM} under strace exited with ${rc}: ${errors}")
endif()
file(READ "${target}" saved)
if(NOT saved MATCHES "\"format\": \"KyrIssue issue log\"")
    message(FATAL_ERROR "the save did not replace the old log")
endif()

# One call a line, "<pid> <call>(<arguments>) = <result>"; a call that another
# thread interrupted is split into "<unfinished ...>" and "<... resumed>".
file(STRINGS "${trace}" lines)
set(prefix "^[0-9]+ +")
set(tag "\\.~[0-9a-f]+\\.tmp\"")
set(file_fd "")
set(writes 0)
set(flushed FALSE)
set(closed FALSE)
set(renamed FALSE)
set(folder_fd "")
set(folder_flushed FALSE)
set(faults "")
foreach(line IN LISTS lines)
    if(line MATCHES "unfinished \\.\\.\\.>|<\\.\\.\\. [a-z0-9]+ resumed>")
        list(APPEND faults "a call split by another thread, which the check cannot order: ${line}")
    elseif(file_fd STREQUAL "" AND line MATCHES "${prefix}open(at)?\\(.*${tag}.*O_CREAT.* = ([0-9]+)$")
        set(file_fd "${CMAKE_MATCH_2}")
    elseif(NOT file_fd STREQUAL "" AND NOT closed AND line MATCHES "${prefix}write\\(${file_fd}, ")
        if(flushed)
            list(APPEND faults "the new file written after its flush: ${line}")
        endif()
        math(EXPR writes "${writes} + 1")
    elseif(NOT file_fd STREQUAL "" AND NOT closed
           AND line MATCHES "${prefix}f(data)?sync\\(${file_fd}\\) += 0$")
        set(flushed TRUE)
    elseif(NOT file_fd STREQUAL "" AND NOT closed AND line MATCHES "${prefix}close\\(${file_fd}\\) ")
        set(closed TRUE)
        if(NOT flushed)
            list(APPEND faults "the new file closed before it was flushed: ${line}")
        endif()
    elseif(NOT renamed AND line MATCHES "${prefix}rename(at2?)?\\(.*${tag}.* = 0$")
        set(renamed TRUE)
        if(NOT flushed)
            list(APPEND faults "the new file renamed over the log before it was flushed: ${line}")
        endif()
    elseif(renamed AND folder_fd STREQUAL ""
           AND line MATCHES "${prefix}open(at)?\\(.*/save-order\", .*O_DIRECTORY.* = ([0-9]+)$")
        set(folder_fd "${CMAKE_MATCH_2}")
    elseif(NOT folder_fd STREQUAL "" AND line MATCHES "${prefix}f(data)?sync\\(${folder_fd}\\) += 0$")
        set(folder_flushed TRUE)
    endif()
endforeach()

if(file_fd STREQUAL "")
    list(APPEND faults "no new file was created beside the log")
elseif(writes EQUAL 0)
    list(APPEND faults "nothing was written to the new file")
elseif(NOT flushed)
    list(APPEND faults "the new file was never flushed")
endif()
if(NOT renamed)
    list(APPEND faults "the new file was never renamed over the log")
elseif(NOT folder_flushed)
    list(APPEND faults "the folder was not flushed after the rename")
endif()
if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "the save's system calls, in ${trace}, are out of order:\n  ${text}")
endif()
message(STATUS "${writes} writes, flush, close and rename of the new file, then the folder flushed")
